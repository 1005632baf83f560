#include "core/OpenFileLimit.h"

#include <cerrno>
#include <sys/resource.h>

std::string openFileLimitText(int error) {
    if (error == ENFILE)
        return "the system's limit of open files is reached (fs.file-max); end programs that "
               "hold many files open";
    if (error != EMFILE)
        return {};
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return "this process's limit of open files is reached: raise it with ulimit -n";
    return "this process's limit of " + std::to_string(limit.rlim_cur) +
           " open files is reached: raise it with ulimit -n";
}
