// Internals of the coded error value, for New and the module's tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pluginlib/exception/exception.h"

namespace perfplugin::exception {

// Builds the value; its stack starts at `caller_return_address` (the return
// point in the function that asked for the value).
[[gnu::noinline]] ExceptionPtr newException(std::string code,
                                            perfplugin::Error inner,
                                            std::shared_ptr<const Data> data,
                                            std::uintptr_t caller_return_address);

}  // namespace perfplugin::exception
