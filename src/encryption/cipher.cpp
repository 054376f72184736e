#include "encryption/cipher.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "common/error.h"
#include "common/scratch.h"
#include "encryption/aes_cbc.h"
#include "encryption/base64.h"
#include "encryption/json_fields.h"
#include "encryption/padding.h"

namespace veil::encryption {
namespace {

constexpr std::size_t kBlock = BlockCipher::kBlockSize;

// Gives lower-case hex, high nibble first: byte 0xA7 becomes a7, and MD5's 16 bytes become the 32
// characters that DeriveKey counts on.
std::string Md5Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr) != 1) {
    throw Error("md5: digest failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(size * 2, '\0');
  for (unsigned int i = 0; i < size; ++i) {
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return hex;
}

// Per-thread copies of a cipher's prepared contexts. An EVP context carries chaining
// state, so it cannot be shared between threads; copying the prepared one keeps the
// key schedule, and the copies are reused for every value on that thread.
struct ThreadContexts {
  // Contexts matches this against InstanceId(), and 0 marks an unowned slot, so no cipher may have
  // id 0: it would be given a slot with empty contexts.
  std::uint64_t owner = 0;
  std::optional<AesCbc> encrypt;
  std::optional<AesCbc> decrypt;
};

struct ThreadState {
  static constexpr std::size_t kSlots = 4;  // ciphers used alternately on one thread
  std::array<ThreadContexts, kSlots> slots;
  std::size_t next = 0;
  std::string scratch;  // the padded plaintext, reused between calls
};

ThreadState& State() {
  thread_local ThreadState state;
  return state;
}

class FieldCipher final : public Encryption {
 public:
  FieldCipher(logger::Logger logger, std::shared_ptr<const errors::Service> errorsService, std::string key,
              std::string iv)
      : key_(std::move(key)),
        iv_(std::move(iv)),
        logger_(std::move(logger)),
        decryptLogger_(logger_.Named("enc - GetAESDecrypted ")),
        errorsService_(std::move(errorsService)),
        encrypter_(AesNewCipher(key_).Key(), AesCbc::Direction::Encrypt),
        decrypter_(AesNewCipher(key_).Key(), AesCbc::Direction::Decrypt) {}

  boost::json::object& DecryptJsonFields(boost::json::object& document,
                                         std::span<const std::string> paths) const override {
    return ModifyFields(document, paths, [this](std::string_view text) { return DecryptedField(text); });
  }

  std::vector<std::string> DecryptSlice(std::span<const std::string> values) const override {
    try {
      std::vector<std::string> out;
      out.reserve(values.size());
      // GetAESDecrypted does not throw, so an undecryptable element stays as it was and the others
      // are still decrypted.
      for (const std::string& value : values) out.push_back(value.empty() ? std::string() : GetAESDecrypted(value));
      return out;
    } catch (...) {
      return {values.begin(), values.end()};
    }
  }

  boost::json::object& EncryptJsonFields(boost::json::object& document,
                                         std::span<const std::string> paths) const override {
    return ModifyFields(document, paths, [this](std::string_view text) { return EncryptedField(text); });
  }

  std::vector<std::string> EncryptSlice(std::span<const std::string> values) const override {
    std::vector<std::string> out;
    out.reserve(values.size());
    // An empty text is encrypted too: it becomes one block of padding, 24 characters of base64.
    for (const std::string& value : values) out.push_back(GetAESEncrypted(value));
    return out;
  }

  std::string GetAESDecrypted(std::string_view ciphertext) const noexcept override {
    std::string out;
    DecryptInto(ciphertext, out);
    return out;
  }

  std::string GetAESEncrypted(std::string_view plaintext) const override {
    std::string out;
    EncryptInto(plaintext, out);
    return out;
  }

 private:
  const unsigned char* IV() const { return reinterpret_cast<const unsigned char*>(iv_.data()); }

  // The bytes are decoded into `out` and decrypted there; what is not a ciphertext of
  // this cipher comes out as it stands.
  void DecryptInto(std::string_view ciphertext, std::string& out) const noexcept override {
    try {
      if (ciphertext.empty()) {
        out.clear();
        return;
      }
      // `ciphertext` must not view `out`: decoding clears `out` before reading, and the fallbacks
      // copy from `ciphertext`. The block test comes before Run, which throws on a partial block.
      if (!Base64DecodeInto(ciphertext, out) || out.size() % kBlock != 0) {
        out.assign(ciphertext);
        return;
      }
      auto* data = reinterpret_cast<unsigned char*>(out.data());
      Contexts(State()).decrypt->Run(IV(), data, data, out.size());
      // A plain text of 64 letters is valid base64 for 48 bytes, three whole blocks, so the
      // padding check is what is left to tell it from a ciphertext.
      const std::ptrdiff_t plainSize = StrictPKCS7Length(out, kBlock);
      if (plainSize < 0) {
        decryptLogger_.Infof("CBCDecrypt failed to decrypt: {}", UnPaddingError().what());
        out.assign(ciphertext);
        return;
      }
      out.resize(static_cast<std::size_t>(plainSize));
    } catch (...) {
      out.assign(ciphertext);
    }
  }

  // base64 of the padded plaintext's ciphertext into `out` (its content replaced).
  void EncryptInto(std::string_view plaintext, std::string& out) const override {
    ThreadState& state = State();
    std::string& padded = state.scratch;
    const ScratchTrim trim{padded};
    // Ranges from 1 to 16: 5 bytes get 11 more, and 16 bytes get a whole extra block, so
    // decryption has padding to strip in every case.
    const std::size_t pad = kBlock - plaintext.size() % kBlock;
    padded.assign(plaintext);
    padded.append(pad, static_cast<char>(pad));
    auto* data = reinterpret_cast<unsigned char*>(padded.data());
    Contexts(state).encrypt->Run(IV(), data, data, padded.size());
    out.clear();
    out.reserve((padded.size() + 2) / 3 * 4);
    Base64EncodeAppend(padded, out);
  }

  ThreadContexts& Contexts(ThreadState& state) const {
    for (ThreadContexts& slot : state.slots) {
      if (slot.owner == InstanceId()) return slot;
    }
    // Slots are refilled in turn, not by last use: with five ciphers called in rotation, each call
    // misses and copies both contexts again.
    ThreadContexts& slot = state.slots[state.next];
    state.next = (state.next + 1) % ThreadState::kSlots;
    slot.owner = 0;  // stays unowned if a copy below throws
    slot.encrypt.emplace(encrypter_);
    slot.decrypt.emplace(decrypter_);
    slot.owner = InstanceId();
    return slot;
  }

  // Declared before `encrypter_` and `decrypter_`, whose initialisers read it; members are built
  // in declaration order, not in that of the constructor's list.
  const std::string key_;
  const std::string iv_;
  const logger::Logger logger_;
  const logger::Logger decryptLogger_;
  const std::shared_ptr<const errors::Service> errorsService_;  // kept, not used
  // Prepared contexts (key schedule done); only ever copied, never run.
  const AesCbc encrypter_;
  const AesCbc decrypter_;
};

}  // namespace

void CheckPepper(std::string_view pepper) {
  if (pepper.size() != kPepperSize) {
    throw Error(fmt::format("encryption pepper must be exactly {} ASCII characters, got {} bytes", kPepperSize,
                            pepper.size()));
  }
  for (std::size_t i = 0; i < pepper.size(); ++i) {
    if (static_cast<unsigned char>(pepper[i]) > 0x7F) {
      throw Error(fmt::format("encryption pepper must be exactly {} ASCII characters, byte {} is not ASCII",
                              kPepperSize, i));
    }
  }
}

// The id is hashed first so that it takes 32 characters whatever its length. The result is 32
// characters of hex, the length of an AES-256 key. Changing the order of the parts changes the
// key, and values encrypted before would no longer decrypt.
std::string DeriveKey(std::string_view organizationID, std::string_view pepper, std::string_view key) {
  std::string material;
  material.reserve(pepper.size() + 32 + key.size());
  material.append(pepper);
  material.append(Md5Hex(organizationID));
  material.append(key);
  return Md5Hex(material);
}

std::shared_ptr<const Encryption> New(logger::Logger logger, std::shared_ptr<const errors::Service> errorsService,
                                      std::string_view key, std::string_view iv, std::string_view organizationID,
                                      std::string_view pepper) {
  CheckPepper(pepper);
  std::string derived = DeriveKey(organizationID, pepper, key);
  // IV() passes a bare pointer and Run reads 16 bytes from it, so a shorter IV would be read past
  // its end.
  if (iv.size() != kIVSize) {
    throw Error(fmt::format("encryption iv must be exactly {} bytes (one AES block), got {}", kIVSize, iv.size()));
  }
  return std::make_shared<FieldCipher>(std::move(logger), std::move(errorsService), std::move(derived),
                                       std::string(iv));
}

}  // namespace veil::encryption
