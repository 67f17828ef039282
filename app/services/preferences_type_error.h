#pragma once

#include <stdexcept>

// A stored preference has a type its reader cannot take: a fault of the store's contents.
class PreferencesTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
