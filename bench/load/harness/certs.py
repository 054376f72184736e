"""Throw-away certificates for one harness run, made with the openssl command line."""

import os
import subprocess


def make_certificates(folder):
    """Writes a CA and one leaf (localhost, 127.0.0.1; server and client use) into `folder`.

    Returns the paths: ca, cert, key, and chain (leaf followed by the CA). The gateway's
    backend connections take their trusted roots from their client certificate file, so
    they get the chain.
    """
    os.makedirs(folder, exist_ok=True)
    p = {name: os.path.join(folder, name) for name in
         ("ca.crt", "ca.key", "leaf.csr", "leaf.crt", "leaf.key", "chain.crt", "leaf.ext")}
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    _openssl(["req", "-x509", *ec, "-keyout", p["ca.key"], "-out", p["ca.crt"], "-days", "2",
              "-subj", "/CN=Veil Load CA", "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    _openssl(["req", *ec, "-keyout", p["leaf.key"], "-out", p["leaf.csr"], "-subj", "/CN=localhost"])
    with open(p["leaf.ext"], "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                "extendedKeyUsage=serverAuth,clientAuth\n"
                "basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n")
    _openssl(["x509", "-req", "-in", p["leaf.csr"], "-CA", p["ca.crt"], "-CAkey", p["ca.key"],
              "-CAcreateserial", "-out", p["leaf.crt"], "-days", "2", "-extfile", p["leaf.ext"]])
    with open(p["chain.crt"], "w") as out:
        for part in ("leaf.crt", "ca.crt"):
            with open(p[part]) as f:
                out.write(f.read())
    return {"ca": p["ca.crt"], "cert": p["leaf.crt"], "key": p["leaf.key"], "chain": p["chain.crt"]}


def _openssl(args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
