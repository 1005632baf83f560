/*
 * Collects what a stream writes in pending_ and hands it to the descriptor only on a flush or at
 * destruction. The first failure stays in status_, and from then on writes and flushes are refused
 * at once, which the stream on top sees as an error.
 */
#include "cli/BoundedOutput.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <poll.h>
#include <unistd.h>

BoundedOutput::~BoundedOutput() {
    sync();
}

BoundedOutput::int_type BoundedOutput::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    if (!status_)
        return traits_type::eof();
    pending_ += traits_type::to_char_type(c);
    return c;
}

std::streamsize BoundedOutput::xsputn(const char* text, std::streamsize count) {
    if (!status_)
        return 0;
    pending_.append(text, static_cast<std::size_t>(count));
    return count;
}

int BoundedOutput::sync() {
    if (!status_)
        return -1;
    using Clock = std::chrono::steady_clock;
    // One deadline serves the whole flush: after EINTR or a partial write, poll gets only the time
    // left. With a limit of 5000 ms and 2000 ms gone, it gets 3000.
    const auto deadline = Clock::now() + limit_;
    std::size_t written = 0;
    while (written < pending_.size()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // A negative timeout would make poll wait forever, so a passed deadline becomes 0, and
        // poll then only tells whether there is room now.
        pollfd ready{fd_, POLLOUT, 0};
        const int polled =
            ::poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled == 0) {
            status_ = Status::failed(Failure::timedOut,
                                     "standard output took nothing for " +
                                         std::to_string(limit_.count() / 1000) +
                                         " s; is the program it goes to still reading?");
            break;
        }
        // Once poll says a pipe has room, a write of PIPE_BUF bytes or less
        // fits without waiting.
        const ssize_t n = polled < 0
                              ? -1
                              : ::write(fd_, pending_.data() + written,
                                        std::min<std::size_t>(pending_.size() - written, PIPE_BUF));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // A failed poll lands here too: n was set to -1 and errno still holds poll's cause.
        if (n < 0) {
            status_ = Status::failed(Failure::localFile, std::string("cannot write to standard "
                                                                     "output: ") +
                                                             std::strerror(errno));
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    pending_.clear();
    return status_ ? 0 : -1;
}
