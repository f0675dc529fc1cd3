// radsim --count: several radios at once, each with its own terminal and memory.
#include "sim/radsim_main.h"
#include "sim/radio_options.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <set>

#include "testing/temp_dir.h"

namespace {

TEST(RadsimCount, NumberedFiles) {
  const std::pair<const char*, const char*> names[] = {
      {"radio.img", "radio-2.img"},   {"/tmp/a.b/mem", "/tmp/a.b/mem-2"},
      {"dir/.radio", "dir/.radio-2"}, {"x.tar.gz", "x.tar-2.gz"},
      {"", ""},
  };
  for (const auto& [path, numbered] : names) EXPECT_EQ(numbered_path(path, 2), numbered) << path;
}

TEST(RadsimCount, Refusals) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--count", "0"}, "--count takes a number of radios from 1 to 64"},
      {{"--count", "65"}, "--count takes a number of radios from 1 to 64"},
      {{"--count", "2", "--tcp", "5000"}, "--count serves pseudo-terminals; with --tcp there is one radio"},
  };
  for (const auto& [args, message] : cases) {
    RadioOptions options;
    std::string error;
    EXPECT_FALSE(parse_radio_options(args, options, error));
    EXPECT_EQ(error, message);
  }
}

// Sends "PROG" at 300 bit/s on `path` and waits up to a second for the radio's 'H';
// then "G9" at 1200 bit/s, so the radio leaves programming mode again.
bool radio_answers(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return false;
  termios t;
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  cfsetispeed(&t, B300);
  cfsetospeed(&t, B300);
  tcsetattr(fd, TCSANOW, &t);
  bool answered = write(fd, "PROG", 4) == 4;
  char c = 0;
  pollfd p = {fd, POLLIN, 0};
  answered = answered && poll(&p, 1, 1000) == 1 && read(fd, &c, 1) == 1 && c == 'H';
  cfsetispeed(&t, B1200);
  cfsetospeed(&t, B1200);
  tcsetattr(fd, TCSANOW, &t);
  answered = write(fd, "G9", 2) == 2 && answered;
  usleep(100000);
  close(fd);
  return answered;
}

TEST(RadsimCount, EachRadioHasItsTerminalAndMemory) {
  TempDir dir;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    const std::string program = std::string(SUITE_BIN_DIR) + "/radsim";
    const std::string memory = dir.file("m.img");
    execl(program.c_str(), program.c_str(), "--count", "3", "--memory", memory.c_str(), nullptr);
    _exit(127);
  }
  close(out[1]);
  std::string text;
  while (std::count(text.begin(), text.end(), '\n') < 3) {
    pollfd p = {out[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1) << "radsim gave " << text;
    char buffer[256];
    ssize_t n = read(out[0], buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    text.append(buffer, static_cast<size_t>(n));
  }
  std::set<std::string> paths;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    paths.insert(text.substr(at, end - at));
    at = end + 1;
  }
  EXPECT_EQ(paths.size(), 3u) << text;
  for (const std::string& path : paths) {
    EXPECT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    EXPECT_TRUE(radio_answers(path)) << path;
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(out[0]);
  for (int k = 1; k <= 3; ++k) {
    struct stat st;
    const std::string memory = dir.file("m-" + std::to_string(k) + ".img");
    ASSERT_EQ(stat(memory.c_str(), &st), 0) << memory;
    EXPECT_EQ(st.st_size, 512);
  }
  EXPECT_EQ(access(dir.file("m.img").c_str(), F_OK), -1);
}

}  // namespace
