// ModuleError: the module's own failure. It owns a copy of its message, so a
// message built from parts (a fixed prefix and a caller's path) reaches
// JavaScript whole however the exception travels.
#pragma once

#include <stdexcept>
#include <string>

namespace quorvel_native {

class ModuleError : public std::runtime_error {
public:
    explicit ModuleError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace quorvel_native
