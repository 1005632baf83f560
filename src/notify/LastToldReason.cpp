/*
 * Slips a buffer between a stream and its own one, which hands output onward at once and watches
 * it for lines with the program's prefix. With no put area set, single characters arrive in
 * overflow and blocks in xsputn; both feed keep, which gathers a line until its newline. The
 * stream must outlive the object.
 */
#include "notify/LastToldReason.h"

#include <algorithm>
#include <string_view>

#include "core/TerminalText.h"

namespace {

constexpr std::string_view toldPrefix = "nuvex-updater: ";

} // namespace

LastToldReason::LastToldReason(std::ostream& stream)
    : stream_(stream)
    , buffer_(stream.rdbuf()) {
    stream_.rdbuf(&buffer_);
}

LastToldReason::~LastToldReason() {
    stream_.flush();
    // The old buffer goes back before buffer_ is destroyed, or the stream would point at a dead
    // object.
    stream_.rdbuf(buffer_.onward());
}

void LastToldReason::Buffer::keep(const char* text, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (text[i] != '\n') {
            if (line_.size() < terminalLineLimit)
                line_ += text[i];
            continue;
        }
        // Other lines leave the last reason as it was, and a line still without its newline does
        // not count yet.
        if (std::string_view(line_).starts_with(toldPrefix))
            last_ = line_.substr(toldPrefix.size());
        line_.clear();
    }
}

LastToldReason::Buffer::int_type LastToldReason::Buffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    if (traits_type::eq_int_type(onward_->sputc(byte), traits_type::eof()))
        return traits_type::eof();
    keep(&byte, 1);
    return c;
}

std::streamsize LastToldReason::Buffer::xsputn(const char* text, std::streamsize count) {
    const std::streamsize passed = onward_->sputn(text, count);
    // Only what the real buffer accepted is kept; a negative count becomes 0 before the cast to an
    // unsigned size.
    keep(text, static_cast<std::size_t>(std::max<std::streamsize>(passed, 0)));
    return passed;
}

int LastToldReason::Buffer::sync() {
    return onward_->pubsync();
}
