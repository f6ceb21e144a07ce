// The answer to one method call: exactly one of success, error or not implemented.
#pragma once

#include "encodable_value.h"

#include <string>

namespace koravent::embedding {

class MethodResult {
public:
    virtual ~MethodResult() = default;

    virtual void success(const EncodableValue& result = EncodableValue()) = 0;
    // Error replies carry a code, a message and optional details.
    virtual void error(const std::string& code, const std::string& message,
                       const EncodableValue& details = EncodableValue()) = 0;
    virtual void notImplemented() = 0;
};

} // namespace koravent::embedding
