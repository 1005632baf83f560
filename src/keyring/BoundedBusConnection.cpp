/*
 * Talks to a D-Bus bus over a Unix socket as a small client that gives up at a deadline instead of
 * waiting on a bus that does not answer. open connects, authenticates by user id in text lines and
 * sends Hello; after that, call sends one method call and awaitReply reads messages until the
 * reply to its serial arrives. Writer and Reader turn values into the wire format and back.
 * received_ carries bytes over from one read to the next, also through the change from lines to
 * messages, and serial_ numbers the calls. The socket is non-blocking, so the waiting is done in
 * poll.
 */
#include "keyring/BoundedBusConnection.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/PercentEscapes.h"

namespace {

using Clock = std::chrono::steady_clock;
using Result = BoundedBusConnection::Result;
using Outcome = BoundedBusConnection::Outcome;

// Far above any reply this program asks for, far below what would hurt.
constexpr std::size_t largestMessage = std::size_t{16} * 1024 * 1024;
constexpr std::size_t longestAuthenticationLine = std::size_t{16} * 1024;
// How often a connect that the bus has not taken yet is tried again.
constexpr int connectRetryMs = 10;

// Message types. awaitReply passes over a message that is neither of the two replies.
constexpr std::uint8_t methodCall = 1;
constexpr std::uint8_t methodReturn = 2;
constexpr std::uint8_t errorReply = 3;

// Codes of the header fields. methodCallMessage writes the path, interface, member, destination
// and signature; parseHeader keeps the error name, reply serial and signature and drops the
// others.
constexpr std::uint8_t fieldPath = 1;
constexpr std::uint8_t fieldInterface = 2;
constexpr std::uint8_t fieldMember = 3;
constexpr std::uint8_t fieldErrorName = 4;
constexpr std::uint8_t fieldReplySerial = 5;
constexpr std::uint8_t fieldDestination = 6;
constexpr std::uint8_t fieldSignature = 8;

Result ok() {
    return {};
}
Result fail(Outcome outcome, std::string reason) {
    return {outcome, std::move(reason)};
}
// Reads errno, so it has to come before a call that may change it, such as the close of the socket
// that failed.
Result systemFailure(Outcome outcome, const char* step) {
    return fail(outcome, std::string(step) + ": " + std::strerror(errno));
}

int millisecondsLeft(Clock::time_point deadline) {
    // Rounded down, so less than a millisecond left counts as the deadline passed. The cap keeps a
    // distant deadline within an int.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// False when the deadline passed first.
bool pollUntil(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // Worked out anew after an interrupted poll, so that signals cannot stretch the wait.
        const int left = millisecondsLeft(deadline);
        if (left == 0)
            return false;
        pollfd entry{fd, events, 0};
        const int n = ::poll(&entry, 1, left);
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return true; // the read or write that follows reports it
    }
}

// Rounds up to a multiple: offset 13 with alignment 8 gives 16, and 16 stays 16.
std::size_t aligned(std::size_t offset, std::size_t alignment) {
    return (offset + alignment - 1) / alignment * alignment;
}

// Little-endian marshalling of the few types this client sends.
class Writer {
public:
    // Padding counts from the start of this Writer's own bytes. That holds for a body written
    // apart from its header because the body begins at a multiple of 8 in the message.
    void align(std::size_t alignment) { bytes_.resize(aligned(bytes_.size(), alignment), '\0'); }
    void byte(std::uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
    void uint32(std::uint32_t value) {
        align(4);
        for (int shift = 0; shift < 32; shift += 8)
            byte(static_cast<std::uint8_t>(value >> shift));
    }
    void string(const std::string& text) {
        // The length leaves out the closing zero byte that follows the text.
        uint32(static_cast<std::uint32_t>(text.size()));
        bytes_ += text;
        byte(0);
    }
    // Unlike a string, a signature has a length of one byte and no alignment, so the text has to
    // stay under 256 bytes.
    void signature(const std::string& text) {
        byte(static_cast<std::uint8_t>(text.size()));
        bytes_ += text;
        byte(0);
    }
    // Returns where the array's length goes; its elements follow.
    std::size_t beginArray(std::size_t elementAlignment) {
        uint32(0);
        // Taken after the write, since uint32 may have put padding before the length.
        const std::size_t lengthAt = bytes_.size() - 4;
        align(elementAlignment);
        return lengthAt;
    }
    void endArray(std::size_t lengthAt, std::size_t elementAlignment) {
        // The padding between the length and the first element is not counted. In a message header
        // the length sits at 12 and the fields start at 16, so 77 bytes written give a length of
        // 61.
        const std::size_t start = aligned(lengthAt + 4, elementAlignment);
        const auto length = static_cast<std::uint32_t>(bytes_.size() - start);
        for (int i = 0; i < 4; ++i)
            bytes_[lengthAt + static_cast<std::size_t>(i)] = static_cast<char>(length >> (8 * i));
    }
    // A field is a structure that starts at a multiple of 8: its code, then a variant, which is
    // the signature of the value followed by the value. Types 's' and 'o' are written alike.
    void headerField(std::uint8_t code, char type, const std::string& value) {
        align(8);
        byte(code);
        signature(std::string(1, type));
        if (type == 'g')
            signature(value);
        else
            string(value);
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// Reads what the bus sends, in the byte order the message names, never past
// its end.
class Reader {
public:
    // Keeps a reference, so the bytes have to outlive the Reader. Alignment counts from their
    // start, not from `position`, so they have to begin where a message or a body begins.
    Reader(const std::string& bytes, bool bigEndian, std::size_t position = 0)
        : bytes_(bytes)
        , bigEndian_(bigEndian)
        , position_(position) {}

    // May move the position past the end and then returns false. Reading has to stop there, as the
    // size checks in uint32 and text subtract the position from the size.
    bool align(std::size_t alignment) {
        position_ = aligned(position_, alignment);
        return position_ <= bytes_.size();
    }
    bool byte(std::uint8_t& value) {
        if (position_ >= bytes_.size())
            return false;
        value = static_cast<std::uint8_t>(bytes_[position_++]);
        return true;
    }
    bool uint32(std::uint32_t& value) {
        if (!align(4) || bytes_.size() - position_ < 4)
            return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const auto part =
                static_cast<std::uint8_t>(bytes_[position_ + static_cast<std::size_t>(i)]);
            // The bytes 01 00 00 00 give 1 in little-endian order and 16777216 in big-endian
            // order.
            value |= static_cast<std::uint32_t>(part) << (bigEndian_ ? 8 * (3 - i) : 8 * i);
        }
        position_ += 4;
        return true;
    }
    bool text(std::size_t length, std::string& value) {
        // The extra byte is the closing zero, which has to be there and is stepped over but not
        // returned.
        if (bytes_.size() - position_ < length + 1 || bytes_[position_ + length] != '\0')
            return false;
        value.assign(bytes_, position_, length);
        position_ += length + 1;
        return true;
    }
    bool string(std::string& value) {
        std::uint32_t length = 0;
        return uint32(length) && text(length, value);
    }
    bool signature(std::string& value) {
        std::uint8_t length = 0;
        return byte(length) && text(length, value);
    }
    std::size_t position() const { return position_; }

private:
    const std::string& bytes_;
    bool bigEndian_;
    std::size_t position_;
};

struct Header {
    std::uint8_t type = 0;
    std::uint32_t replySerial = 0;
    std::string errorName;
    std::string signature;
    std::size_t bodyStart = 0;
    bool bigEndian = false;
};

// Needs a message of at least one byte; readMessage hands over no fewer than 16. The Reader starts
// at 1 because byte 0, the byte order, has been used already.
bool parseHeader(const std::string& message, Header& header) {
    header.bigEndian = message[0] == 'B';
    Reader reader(message, header.bigEndian, 1);
    std::uint8_t flags = 0;
    std::uint8_t version = 0;
    std::uint32_t bodyLength = 0;
    std::uint32_t serial = 0;
    std::uint32_t fieldsLength = 0;
    if (!reader.byte(header.type) || !reader.byte(flags) || !reader.byte(version) ||
        !reader.uint32(bodyLength) || !reader.uint32(serial) || !reader.uint32(fieldsLength))
        return false;
    // The fixed part takes 16 bytes, so the fields end at 16 plus their length.
    const std::size_t fieldsEnd = reader.position() + fieldsLength;
    while (reader.position() < fieldsEnd) {
        std::uint8_t code = 0;
        std::string type;
        if (!reader.align(8) || !reader.byte(code) || !reader.signature(type) || type.size() != 1)
            return false;
        std::string text;
        std::uint32_t number = 0;
        // A value has to be read even when its field is not kept, because its size is known only
        // by reading it. A type not listed here cannot be stepped over and makes the header
        // unreadable.
        switch (type[0]) {
        case 'u':
            if (!reader.uint32(number))
                return false;
            break;
        case 's':
        case 'o':
            if (!reader.string(text))
                return false;
            break;
        case 'g':
            if (!reader.signature(text))
                return false;
            break;
        default: return false;
        }
        if (code == fieldReplySerial)
            header.replySerial = number;
        else if (code == fieldErrorName)
            header.errorName = text;
        else if (code == fieldSignature)
            header.signature = text;
    }
    // The body starts at the next multiple of 8, so fields that end at 77 put it at 80. This can
    // lie past the end of the message, which awaitReply checks before it cuts the body out.
    header.bodyStart = aligned(fieldsEnd, 8);
    return true;
}

// "unix:path=/run/user/1000/bus" or "unix:abstract=dbus-x1,guid=…" into a
// socket address; false for any other transport.
bool unixSocketAddress(const std::string& address, sockaddr_un& socketAddress, socklen_t& length) {
    if (address.rfind("unix:", 0) != 0)
        return false;
    std::string rest = address.substr(5);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string pair = rest.substr(0, comma);
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        const std::size_t equals = pair.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = pair.substr(0, equals);
        // A malformed escape is kept as written; connecting then fails.
        const std::string raw = pair.substr(equals + 1);
        const std::string value = percentDecoded(raw).value_or(raw);
        // Other keys, such as guid, are passed over; the first path or abstract key decides.
        if (key != "path" && key != "abstract")
            continue;
        const bool abstract = key == "abstract";
        // One byte is kept free: the closing zero of a path, or the leading zero that marks an
        // abstract name.
        if (value.empty() || value.size() + 1 > sizeof socketAddress.sun_path)
            return false;
        socketAddress = {};
        socketAddress.sun_family = AF_UNIX;
        std::memcpy(socketAddress.sun_path + (abstract ? 1 : 0), value.data(), value.size());
        // The length has to be exact for an abstract name, where further zero bytes would be part
        // of the name. For "dbus-x1" it is the offset of sun_path plus 7 plus 1.
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + value.size() +
                                        (abstract ? 1 : 0));
        return true;
    }
    return false;
}

// Gives the hex of the decimal digits as characters, not of the number: 1000 becomes "31303030".
std::string hexOfDecimal(unsigned long long number) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : std::to_string(number)) {
        hex.push_back(digits[static_cast<unsigned char>(c) >> 4]);
        hex.push_back(digits[static_cast<unsigned char>(c) & 0xf]);
    }
    return hex;
}

std::string methodCallMessage(std::uint32_t serial, const std::string& destination,
                              const std::string& path, const std::string& interface,
                              const std::string& member,
                              const std::vector<BoundedBusConnection::Argument>& arguments) {
    // The body is built first, because the header holds its length and its signature.
    Writer body;
    std::string signature;
    for (const auto& argument : arguments) {
        // 'd' is this client's own mark for a dictionary of strings. The other types go into the
        // signature as they are and are written as strings, so they have to be types with that
        // layout, such as 's' and 'o'.
        if (argument.type == 'd') {
            signature += "a{ss}";
            const std::size_t lengthAt = body.beginArray(8);
            for (const auto& [key, value] : argument.dictionary) {
                body.align(8);
                body.string(key);
                body.string(value);
            }
            body.endArray(lengthAt, 8);
        } else {
            signature.push_back(argument.type);
            body.string(argument.text);
        }
    }
    Writer message;
    // The letter for little-endian order, the only one Writer produces.
    message.byte('l');
    message.byte(methodCall);
    message.byte(0);
    message.byte(1);
    message.uint32(static_cast<std::uint32_t>(body.bytes().size()));
    message.uint32(serial);
    const std::size_t lengthAt = message.beginArray(8);
    message.headerField(fieldPath, 'o', path);
    message.headerField(fieldInterface, 's', interface);
    message.headerField(fieldMember, 's', member);
    message.headerField(fieldDestination, 's', destination);
    if (!signature.empty())
        message.headerField(fieldSignature, 'g', signature);
    // Closed before the padding that leads up to the body, since the length of the fields must not
    // include it.
    message.endArray(lengthAt, 8);
    message.align(8);
    return message.bytes() + body.bytes();
}

} // namespace

bool BoundedBusConnection::Reply::readTextArrays(
    std::vector<std::vector<std::string>>& arrays) const {
    Reader reader(body_, bigEndian_);
    arrays.clear();
    // Walks the signature two letters at a time, so "asao" gives two arrays. Anything but arrays
    // of strings or object paths gives false, and `arrays` may by then hold part of the answer; an
    // empty signature gives true and no arrays.
    for (std::size_t i = 0; i < signature_.size(); i += 2) {
        if (signature_[i] != 'a' || i + 1 >= signature_.size() ||
            (signature_[i + 1] != 's' && signature_[i + 1] != 'o'))
            return false;
        std::uint32_t length = 0;
        if (!reader.uint32(length))
            return false;
        const std::size_t end = reader.position() + length;
        if (end > body_.size())
            return false;
        std::vector<std::string>& texts = arrays.emplace_back();
        while (reader.position() < end) {
            if (!reader.string(texts.emplace_back()))
                return false;
        }
    }
    return true;
}

bool BoundedBusConnection::Reply::readBooleanVariant(bool& value) const {
    if (signature_ != "v")
        return false;
    // The body is the signature of the value, then the value: length 1, 'b' and a zero take bytes
    // 0 to 2, and the boolean is a 32-bit number at byte 4.
    Reader reader(body_, bigEndian_);
    std::string type;
    std::uint32_t number = 0;
    if (!reader.signature(type) || type != "b" || !reader.uint32(number))
        return false;
    value = number != 0;
    return true;
}

BoundedBusConnection::~BoundedBusConnection() {
    if (fd_ >= 0)
        ::close(fd_);
}

Result BoundedBusConnection::connectSocket(const std::string& address, Deadline deadline) {
    // What is returned if no part of the address can be tried; a failed connect replaces it.
    Result last = fail(Outcome::unreachable, "the address names no Unix socket: " + address);
    // The address may list several buses, separated by ';'. They are tried in order, and a refused
    // connect moves on to the next one.
    std::string rest = address;
    while (!rest.empty()) {
        const std::size_t semicolon = rest.find(';');
        const std::string one = rest.substr(0, semicolon);
        rest = semicolon == std::string::npos ? "" : rest.substr(semicolon + 1);
        sockaddr_un socketAddress{};
        socklen_t length = 0;
        if (!unixSocketAddress(one, socketAddress, length))
            continue;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return systemFailure(Outcome::failed, "socket");
        for (;;) {
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&socketAddress), length) == 0) {
                fd_ = fd;
                return ok();
            }
            // A bus whose backlog is full takes no new connection: try again
            // until the deadline rather than wait in connect for good.
            if (errno == EAGAIN || errno == EINTR) {
                const int left = millisecondsLeft(deadline);
                if (left == 0) {
                    ::close(fd);
                    return fail(Outcome::silent, "it takes no new connection");
                }
                ::poll(nullptr, 0, std::min(left, connectRetryMs));
                continue;
            }
            // Put together before the close, which may change errno.
            last = systemFailure(Outcome::unreachable, "connect");
            ::close(fd);
            break;
        }
    }
    return last;
}

Result BoundedBusConnection::send(const std::string& bytes, Deadline deadline) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // A send may take only part of the bytes, so `sent` keeps the place. MSG_NOSIGNAL turns a
        // closed connection into an error instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return systemFailure(Outcome::failed, "send");
        if (!pollUntil(fd_, POLLOUT, deadline))
            return fail(Outcome::silent, "it takes nothing more");
    }
    return ok();
}

// Receives first and polls only when nothing is there. Success means that at least one byte was
// added to received_, not that a line or message is complete, so the callers look again.
Result BoundedBusConnection::readMore(Deadline deadline) {
    for (;;) {
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
            received_.append(buffer, static_cast<std::size_t>(n));
            return ok();
        }
        if (n == 0)
            return fail(Outcome::failed, "it closed the connection");
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return systemFailure(Outcome::failed, "receive");
        if (!pollUntil(fd_, POLLIN, deadline))
            return fail(Outcome::silent, "no answer");
    }
}

Result BoundedBusConnection::readLine(std::string& line, Deadline deadline) {
    for (;;) {
        const std::size_t end = received_.find("\r\n");
        if (end != std::string::npos) {
            line = received_.substr(0, end);
            // Only the line and its CR LF are taken; bytes behind them stay for the next read.
            received_.erase(0, end + 2);
            return ok();
        }
        if (received_.size() > longestAuthenticationLine)
            return fail(Outcome::failed, "an endless authentication line");
        if (Result more = readMore(deadline); !more.isOk())
            return more;
    }
}

Result BoundedBusConnection::readMessage(std::string& message, Deadline deadline) {
    for (;;) {
        // The first 16 bytes hold the lengths of the body and of the fields, at 4 and 12, which is
        // all it takes to tell the size of the message. With that many bytes there, the three
        // reads below cannot fail.
        if (received_.size() >= 16) {
            if (received_[0] != 'l' && received_[0] != 'B')
                return fail(Outcome::failed, "a message in no known byte order");
            const bool bigEndian = received_[0] == 'B';
            Reader reader(received_, bigEndian, 4);
            std::uint32_t bodyLength = 0;
            std::uint32_t serial = 0;
            std::uint32_t fieldsLength = 0;
            (void)reader.uint32(bodyLength);
            (void)reader.uint32(serial);
            (void)reader.uint32(fieldsLength);
            // Fields of 61 bytes and a body of 20 give 16 + 61 = 77, padded to 80, and a total of
            // 100.
            const std::size_t total =
                aligned(16 + static_cast<std::size_t>(fieldsLength), 8) + bodyLength;
            // Checked before more is read, so an announced size cannot make received_ grow without
            // bound.
            if (total > largestMessage)
                return fail(Outcome::failed, "a message too large to be an answer");
            if (received_.size() >= total) {
                message = received_.substr(0, total);
                received_.erase(0, total);
                return ok();
            }
        }
        if (Result more = readMore(deadline); !more.isOk())
            return more;
    }
}

Result BoundedBusConnection::awaitReply(std::uint32_t serial, Deadline deadline, Reply& reply) {
    for (;;) {
        std::string message;
        if (Result read = readMessage(message, deadline); !read.isOk())
            return read;
        Header header;
        if (!parseHeader(message, header) || header.bodyStart > message.size())
            return fail(Outcome::failed, "a message that cannot be read");
        if ((header.type != methodReturn && header.type != errorReply) ||
            header.replySerial != serial)
            continue; // signals, such as NameAcquired after Hello
        // Cutting the body out keeps its alignment, as bodyStart is a multiple of 8.
        Reply answer(header.signature, message.substr(header.bodyStart), header.bigEndian);
        if (header.type == errorReply) {
            std::string text;
            // The first string in the body of an error reply is taken as its text; without one the
            // error's name stands alone.
            if (header.signature.rfind('s', 0) == 0)
                (void)Reader(message, header.bigEndian, header.bodyStart).string(text);
            return fail(Outcome::failed, header.errorName + (text.empty() ? "" : ": " + text));
        }
        reply = std::move(answer);
        return ok();
    }
}

Result BoundedBusConnection::open(const std::string& address, Deadline deadline) {
    if (Result connected = connectSocket(address, deadline); !connected.isOk())
        return connected;
    // The zero byte is added as a string of its own, because a literal that began with it would be
    // read as empty. For user id 1000 the line is "AUTH EXTERNAL 31303030".
    const std::string authenticate =
        std::string(1, '\0') + "AUTH EXTERNAL " + hexOfDecimal(::getuid()) + "\r\n";
    if (Result sent = send(authenticate, deadline); !sent.isOk())
        return sent;
    std::string line;
    if (Result answered = readLine(line, deadline); !answered.isOk()) {
        if (answered.outcome == Outcome::silent)
            answered.reason = "no answer to the authentication";
        return answered;
    }
    if (line.rfind("OK ", 0) != 0)
        return fail(Outcome::failed,
                    "it refused the authentication of this user (" + line.substr(0, 80) + ")");
    // BEGIN gets no answer and ends the exchange of lines, so the first message can go out with
    // it. Hello has to be that message: the bus accepts no other call before it.
    const std::uint32_t hello = ++serial_;
    if (Result sent = send("BEGIN\r\n" + methodCallMessage(hello, "org.freedesktop.DBus",
                                                           "/org/freedesktop/DBus",
                                                           "org.freedesktop.DBus", "Hello", {}),
                           deadline);
        !sent.isOk())
        return sent;
    Reply ignored;
    Result greeted = awaitReply(hello, deadline, ignored);
    if (greeted.outcome == Outcome::silent)
        greeted.reason = "no answer to Hello";
    return greeted;
}

Result BoundedBusConnection::call(const std::string& destination, const std::string& path,
                                  const std::string& interface, const std::string& member,
                                  const std::vector<Argument>& arguments, Deadline deadline,
                                  Reply& reply) {
    if (fd_ < 0)
        return fail(Outcome::failed, "not connected");
    const std::uint32_t serial = ++serial_;
    if (Result sent = send(
            methodCallMessage(serial, destination, path, interface, member, arguments), deadline);
        !sent.isOk())
        return sent;
    Result answered = awaitReply(serial, deadline, reply);
    // A general "no answer" from readMore is replaced by one that names the method.
    if (answered.outcome == Outcome::silent)
        answered.reason = "no answer to " + member;
    return answered;
}
