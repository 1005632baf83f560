// nuvex-updater-session: the program's one contact with the desktop session
// (the secret store, the notification service), in a process of its own.
// It bounds its own waits by the limits the program passes and says in its
// one answer why it gave up; should it say nothing, the program ends its
// process group a little after those limits. The exchange is in
// SessionProtocol.h.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <limits>
#include <optional>
#include <string.h>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <unistd.h>
#include <utility>

#include <QCoreApplication>

#include "core/Secret.h"
#include "session-helper/Answer.h"
#include "session-helper/Operations.h"
#include "session/SessionProtocol.h"

namespace {

// A plain number from `least` to `most`, as the program passes it.
template <typename Number>
std::optional<Number> numberIn(std::string_view text, Number least, Number most) {
    Number number{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc{} || end != text.data() + text.size() || number < least || number > most)
        return std::nullopt;
    return number;
}

// Far beyond any limit the program passes, and far from the clock's end.
constexpr long longestLimit = 24L * 60 * 60 * 1000;

// The whole of standard input, or none when it holds more than the protocol
// ever sends.
std::optional<std::string> readInput() {
    std::string input;
    char buffer[4096];
    // Room for all that is read, so no buffer with a part of it is given up.
    input.reserve(session::maximumInput + sizeof buffer);
    std::optional<std::string> whole;
    while (input.size() <= session::maximumInput) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0) {
            whole = std::move(input);
            break;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        input.append(buffer, static_cast<std::size_t>(n));
    }
    // It may hold the password.
    ::explicit_bzero(buffer, sizeof buffer);
    wipe(input);
    return whole;
}

} // namespace

int main(int argc, char* argv[]) {
    // Its memory holds the password: no core file, and no other process of
    // the user may read it.
    ::prctl(PR_SET_DUMPABLE, 0);
    Operation operation;
    operation.started = std::chrono::steady_clock::now();
    if (argc != 5)
        return 2;
    operation.name = argv[1];
    const std::optional<pid_t> program =
        numberIn<pid_t>(argv[2], 2, std::numeric_limits<pid_t>::max());
    const std::optional<long> busLimit = numberIn<long>(argv[3], 1, longestLimit);
    const std::optional<long> limit = numberIn<long>(argv[4], 1, longestLimit);
    const std::size_t count = fieldCount(operation.name);
    if (count == 0 || !program || !busLimit || !limit)
        return 2;
    operation.busLimit = std::chrono::milliseconds(*busLimit);
    operation.limit = std::chrono::milliseconds(*limit);
    // Killed outright, the program leaves no helper behind that holds the
    // password or stores it after the user gave up. A program that died
    // before this line sends no signal: its helper has another parent by now.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != *program)
        ::raise(SIGKILL);
    std::optional<std::string> input = readInput();
    std::optional<std::vector<std::string>> fields;
    if (input) {
        fields = session::splitFields(*input, count);
        wipe(*input);
    }
    if (!fields) {
        tellProgram(Status::failed(Failure::other,
                                   "the session helper was given input it does not understand"));
        return 0;
    }
    operation.fields = std::move(*fields);
    QCoreApplication application(argc, argv);
    std::string payload;
    const Status answer = runOperation(operation, payload);
    for (std::string& field : operation.fields)
        wipe(field);
    tellProgram(answer, payload);
    wipe(payload);
    return 0;
}
