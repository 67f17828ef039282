#pragma once

#include <stdexcept>

// A write to the preferences store did not reach the disk.
class PreferencesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
