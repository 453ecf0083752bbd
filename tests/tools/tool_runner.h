// Runs dbftool (or a function) in a child process, optionally under a file-size limit, and
// collects its exit status and what it wrote.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace toolrun {

struct Result {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Starts `args` (args[0] is the program) with output to files in `dir`; returns its pid.
// `file_limit` > 0 sets a file-size limit, under which writes past it fail with EFBIG.
inline pid_t Start(const std::vector<std::string>& args, const std::string& dir, long file_limit = 0) {
  const pid_t child = fork();
  if (child != 0) return child;
  const int out = ::open((dir + "/.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = ::open((dir + "/.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(out, 1);
  dup2(err, 2);
  if (file_limit > 0) {
    rlimit limit{rlim_t(file_limit), rlim_t(file_limit)};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

inline Result Wait(pid_t child, const std::string& dir) {
  int status = 0;
  waitpid(child, &status, 0);
  Result r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = Slurp(dir + "/.out");
  r.err = Slurp(dir + "/.err");
  return r;
}

inline Result Run(const std::vector<std::string>& args, const std::string& dir, long file_limit = 0) {
  return Wait(Start(args, dir, file_limit), dir);
}

// Runs `body` in a child under a file-size limit (the signal ignored, so writes fail with
// EFBIG); the child's status is 0 when `body` returned, 1 when it threw (the message on
// standard error).
inline Result RunLimited(const std::function<void()>& body, const std::string& dir, long file_limit) {
  const pid_t child = fork();
  if (child == 0) {
    const int err = ::open((dir + "/.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{rlim_t(file_limit), rlim_t(file_limit)};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      _exit(1);
    }
    _exit(0);
  }
  return Wait(child, dir);
}

}  // namespace toolrun
