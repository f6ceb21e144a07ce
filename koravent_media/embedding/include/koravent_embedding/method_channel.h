// A named channel carrying method calls in the standard method codec over a binary messenger.
#pragma once

#include "binary_messenger.h"
#include "method_result.h"
#include "standard_codec.h"

#include <functional>
#include <memory>
#include <string>

namespace koravent::embedding {

class MethodChannel {
public:
    using MethodCallHandler =
        std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;

    // The messenger must outlive the installed handler's use, not this object.
    MethodChannel(BinaryMessenger* messenger, std::string name)
        : messenger_(messenger), name_(std::move(name)) {}

    const std::string& name() const { return name_; }

    // A message that is not a method call is answered with the not-implemented (empty) reply.
    void setMethodCallHandler(MethodCallHandler handler) const;

private:
    BinaryMessenger* messenger_;
    std::string name_;
};

} // namespace koravent::embedding
