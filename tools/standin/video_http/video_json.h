#pragma once
// The stand-in's answer records as JSON: a channel in the "short channel" form and a
// record in the "short record" form (with its channel nested), every key present.
// Fields the stand-in does not model carry their empty values (0, false, "", null).

#include <boost/json/object.hpp>

#include "video_store.h"

namespace veil::standin {

boost::json::object ChannelJson(const ChannelRow& channel);
boost::json::object RecordJson(const RecordRow& record);

}  // namespace veil::standin
