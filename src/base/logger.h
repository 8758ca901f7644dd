#pragma once
// One Logger per component tag; all write through one engine to stderr as
// "date/time.micros TAG LEVEL:message".
#include <cstdarg>
#include <cstdio>

class Logger {
 public:
  enum Level { ERROR = 0, WARN = 1, INFO = 2, DEBUG = 3, TRACE = 4 };

  class Engine {
   public:
    virtual ~Engine() = default;
    virtual void log(int level, const char* message, const char* tag) = 0;
  };

  explicit Logger(const char* tag);

  bool enabled(int lvl) const { return engine && level >= lvl; }
  void log(int lvl, const char* message) const {
    if (enabled(lvl)) engine->log(lvl, message, tag);
  }
  // printf-style convenience: formats into a local buffer, then logs.
  void logf(int lvl, const char* fmt, ...) const __attribute__((format(printf, 3, 4)));

  void error(const char* m) const { log(ERROR, m); }
  void warn(const char* m) const { log(WARN, m); }
  void info(const char* m) const { log(INFO, m); }
  void debug(const char* m) const { log(DEBUG, m); }

  int level;
  Engine* engine;
  const char* tag;
};

// Writes one log line to `out` (exposed so tests can capture the layout).
void logger_write_line(FILE* out, int level, const char* message, const char* tag);
extern const char* const kLoggerLevelNames[5];
