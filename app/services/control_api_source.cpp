/*
 * Keeps the reader's answer, nullopt included, until configurationWritten() clears known_; a read
 * that throws is tried again.
 */
#include "app/services/control_api_source.h"

ControlApiSource ControlApiSource::fromFile(QString configPath) {
    return ControlApiSource([path = std::move(configPath)] { return ControlApi::fromConfigFile(path); });
}

const std::optional<ControlApi>& ControlApiSource::current() {
    if (!known_) {
        current_ = read_();
        known_ = true;
    }
    return current_;
}
