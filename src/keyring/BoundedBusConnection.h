#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// A connection to a D-Bus message bus on a Unix socket, every step of it
// bounded by a deadline. libdbus, and QtDBus on top of it, wait without limit
// in connect and in the authentication, and abort the process when the bus
// then fails to answer Hello, so the bus is only ever reached through this.
// Blocking calls: run it off the event thread.
class BoundedBusConnection {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    enum class Outcome {
        ok,
        unreachable, // no such socket, refused, or an address this client cannot use
        silent,      // the deadline passed with no answer
        failed,      // a refusal or an answer that makes no sense
    };
    struct Result {
        Outcome outcome = Outcome::ok;
        std::string reason; // one line for a person; empty when ok
        bool isOk() const { return outcome == Outcome::ok; }
    };

    // One argument of a call: a string, an object path, or a dictionary of
    // strings ("a{ss}"), which is all the calls of this program need.
    struct Argument {
        char type; // 's', 'o' or 'd' (a{ss})
        std::string text;
        std::vector<std::pair<std::string, std::string>> dictionary;
    };

    // The body of a reply, read lazily by the typed readers below.
    class Reply {
    public:
        Reply() = default;
        Reply(std::string signature, std::string body, bool bigEndian)
            : signature_(std::move(signature))
            , body_(std::move(body))
            , bigEndian_(bigEndian) {}
        const std::string& signature() const { return signature_; }
        // For "as"/"ao" replies and "aoao": the `index`-th array of texts.
        bool readTextArrays(std::vector<std::vector<std::string>>& arrays) const;
        // For a "v" reply holding a boolean.
        bool readBooleanVariant(bool& value) const;

    private:
        std::string signature_;
        std::string body_;
        bool bigEndian_ = false;
    };

    BoundedBusConnection() = default;
    ~BoundedBusConnection();
    BoundedBusConnection(const BoundedBusConnection&) = delete;
    BoundedBusConnection& operator=(const BoundedBusConnection&) = delete;

    // Connects, authenticates (SASL EXTERNAL) and says Hello.
    Result open(const std::string& address, Deadline deadline);

    // A method call and its reply; an error reply fails with the error's name
    // and message.
    Result call(const std::string& destination, const std::string& path,
                const std::string& interface, const std::string& member,
                const std::vector<Argument>& arguments, Deadline deadline, Reply& reply);

private:
    Result connectSocket(const std::string& address, Deadline deadline);
    Result send(const std::string& bytes, Deadline deadline);
    Result readMore(Deadline deadline);
    Result readLine(std::string& line, Deadline deadline);
    Result readMessage(std::string& message, Deadline deadline);
    Result awaitReply(std::uint32_t serial, Deadline deadline, Reply& reply);

    int fd_ = -1;
    std::uint32_t serial_ = 0;
    std::string received_;
};
