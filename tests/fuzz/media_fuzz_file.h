#pragma once

#include <QString>

#include <sys/mman.h>
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

// One in-memory file that each fuzz input is written to, named by a path the decoders open like any other.
class MediaFuzzFile {
public:
    MediaFuzzFile() : descriptor_(::memfd_create("media-fuzz", MFD_CLOEXEC)) {}

    // The path of the file, now holding exactly `data`.
    QString hold(const std::uint8_t* data, std::size_t size) {
        if (descriptor_ < 0 || ::ftruncate(descriptor_, 0) != 0) std::abort();
        if (size > 0 && ::pwrite(descriptor_, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
        return QStringLiteral("/proc/self/fd/%1").arg(descriptor_);
    }

private:
    int descriptor_;
};
