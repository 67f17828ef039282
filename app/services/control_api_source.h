#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "app/utils/control_api.h"

// The control API of the configuration last written, read once per written configuration and
// handed to every request after that (readiness probe, traffic samples). Owned by the service
// that writes the configuration (SingboxConfigService), or by a test; UI thread only. A read
// may block briefly on the file system.
class ControlApiSource {
public:
    // Reads the control API afresh; nullopt when the configuration names none.
    using Reader = std::function<std::optional<ControlApi>()>;

    explicit ControlApiSource(Reader read) : read_(std::move(read)) {}
    // The control API named by the config.json at `configPath`.
    static ControlApiSource fromFile(QString configPath);

    // What the last read found; reads first when nothing was read since the last write.
    const std::optional<ControlApi>& current();
    // A configuration was written: the next current() reads it.
    void configurationWritten() { known_ = false; }

private:
    Reader read_;
    bool known_ = false;
    std::optional<ControlApi> current_;
};
