// The memory side of the I/O records: a work file held in memory converts
// into memory, and lists into a string.
#include <cerrno>
#include <cstring>
#include <new>

#include "core/convert.h"

namespace {

// Only for a caller that asks: the readers read bytes in memory in place.
size_t ReadMemory(void *context, uint64_t offset, uint8_t *dst, size_t n, int *) {
    const uint8_t *data = static_cast<const uint8_t *>(context);
    std::memcpy(dst, data + offset, n);
    return n;
}

int WriteMemory(void *context, uint64_t offset, const uint8_t *bytes, size_t n) {
    std::vector<uint8_t> &v = *static_cast<std::vector<uint8_t> *>(context);
    try {
        if (v.size() < offset + n) v.resize(static_cast<size_t>(offset + n));
    } catch (const std::bad_alloc &) {
        return ENOMEM;
    }
    std::memcpy(v.data() + offset, bytes, n);
    return 0;
}

void PutString(void *context, const char *text, size_t n) {
    static_cast<std::string *>(context)->append(text, n);
}

const uint8_t kNoBytes[1] = {0};

}  // namespace

WorkInput MemoryInput(const uint8_t *data, size_t size) {
    // An empty file may come without an address; the readers still read it
    // in place.
    if (!data) data = kNoBytes;
    return WorkInput{data, size, const_cast<uint8_t *>(data), ReadMemory};
}

OutputSink MemorySink(std::vector<uint8_t> &bytes) { return OutputSink{&bytes, WriteMemory}; }

TextSink StringSink(std::string &text) { return TextSink{&text, PutString}; }

ConvertResult ConvertBytes(Converter &c, const uint8_t *data, size_t size,
                           std::vector<uint8_t> &mid, uint64_t outputLimit,
                           const ProgressMark &progress) {
    mid.clear();
    return ConvertWork(c, ConvertRequest{MemoryInput(data, size), MemorySink(mid), progress,
                                         outputLimit});
}

ConvertResult ListBytes(Converter &c, const uint8_t *data, size_t size, const std::string &name,
                        bool json, std::string &text) {
    ConvertResult result;
    if (!StartWork(c, MemoryInput(data, size), result)) return result;
    return ListStarted(c, name, json, StringSink(text));
}
