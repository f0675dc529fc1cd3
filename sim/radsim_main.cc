// radsim: the simulated radios of one program run, each with its face, served by
// one loop.
#include "sim/radsim_main.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <optional>
#include <vector>

#include "sim/pty_face.h"
#include "sim/radio_model.h"
#include "sim/radio_options.h"
#include "sim/serve.h"
#include "sim/tcp_face.h"

namespace {

// One radio of the run: its model, its transcript and its face.
struct Radio {
  std::unique_ptr<RadioModel> model;
  FILE* log = nullptr;
  std::unique_ptr<RadioFace> face;
  std::string first_line;  // what it prints on standard output
  std::string files;       // with --count: its memory and transcript, for standard error

  ~Radio() {
    face.reset();
    if (log != nullptr) fclose(log);
  }
};

// Makes radio `k` of `count` with `options`: true, or false with the reason on
// standard error.
bool make_radio(Radio& radio, const RadioOptions& options, FileSystem& fs) {
  radio.model = std::make_unique<RadioModel>(options, fs);
  if (!radio.model->open()) {
    fprintf(stderr, "radsim: %s\n", radio.model->error().c_str());
    return false;
  }
  if (!options.log_path.empty()) {
    radio.log = fopen(options.log_path.c_str(), "w");
    if (radio.log == nullptr) {
      fprintf(stderr, "radsim: %s: %s\n", options.log_path.c_str(), strerror(errno));
      return false;
    }
    setvbuf(radio.log, nullptr, _IOLBF, 0);
    FILE* log = radio.log;
    radio.model->set_log([log](const std::string& line) { fprintf(log, "%s\n", line.c_str()); });
  }
  radio.model->set_warning([](const std::string& text) { fprintf(stderr, "radsim: %s\n", text.c_str()); });
  return true;
}

}  // namespace

std::string numbered_path(const std::string& path, unsigned k) {
  if (path.empty()) return path;
  const size_t slash = path.find_last_of('/');
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.find_last_of('.');
  // A dot that starts the name (".radio") or lies in a folder's name is no extension.
  if (dot == std::string::npos || dot <= name) dot = path.size();
  return path.substr(0, dot) + "-" + std::to_string(k) + path.substr(dot);
}

int radsim_main(int argc, char** argv, FileSystem& fs) {
  std::vector<std::string> args(argv + 1, argv + argc);
  RadioOptions options;
  std::string error;
  if (!parse_radio_options(args, options, error)) {
    fprintf(stderr, "radsim: %s; see radsim --help\n", error.c_str());
    return 2;
  }
  if (options.help) {
    fputs(radio_help_text().c_str(), stdout);
    return 0;
  }
  if (options.version_shown) {
    fputs("radsim " SUITE_VERSION "\n", stdout);
    return 0;
  }

  std::vector<Radio> radios(options.count);
  for (unsigned k = 1; k <= options.count; ++k) {
    Radio& radio = radios[k - 1];
    RadioOptions own = options;
    if (options.count > 1) {
      own.memory_path = numbered_path(options.memory_path, k);
      own.log_path = numbered_path(options.log_path, k);
    }
    radio.files = "memory " + (own.memory_path.empty() ? std::string("in radsim only, not saved")
                                                        : own.memory_path) +
                  ", transcript " + (own.log_path.empty() ? std::string("none") : own.log_path);
    bool made = make_radio(radio, own, fs);
    if (made && options.tcp_port != 0) {
      std::function<void(const std::string&)> tcp_log;
      if (FILE* log = radio.log; log != nullptr) {
        tcp_log = [log](const std::string& line) { fprintf(log, "%s\n", line.c_str()); };
      }
      auto face = std::make_unique<TcpFace>(*radio.model, tcp_log);
      made = face->listen_on(options.tcp_port, error);
      if (!made) fprintf(stderr, "radsim: %s\n", error.c_str());
      radio.first_line = "tcp:127.0.0.1:" + std::to_string(options.tcp_port);
      radio.face = std::move(face);
    } else if (made) {
      auto face = std::make_unique<PtyFace>(*radio.model);
      made = face->open(error);
      if (!made) fprintf(stderr, "radsim: %s\n", error.c_str());
      radio.first_line = face->path();
      radio.face = std::move(face);
    }
    if (!made) {
      if (options.count > 1) fprintf(stderr, "radsim: a radio did not start\n");
      return 1;
    }
  }

  // The stop signals are let through only while waiting in ppoll.
  std::optional<StopSignals> stop;
  stop.emplace();
  for (const Radio& radio : radios) printf("%s\n", radio.first_line.c_str());
  fflush(stdout);
  // Which terminal has which files, beside the paths alone on standard output.
  if (options.count > 1) {
    for (const Radio& radio : radios) {
      fprintf(stderr, "radsim: %s: %s\n", radio.first_line.c_str(), radio.files.c_str());
    }
  }

  std::vector<ServedRadio> served;
  for (Radio& radio : radios) served.push_back({radio.model.get(), radio.face.get()});
  serve_radios(served, *stop, options.time_scale);

  int status = 0;
  for (Radio& radio : radios) {
    radio.face.reset();
  }
  stop.reset();
  for (Radio& radio : radios) {
    if (!radio.model->save()) {
      fprintf(stderr, "radsim: %s\n", radio.model->error().c_str());
      status = 1;
    }
  }
  return status;
}
