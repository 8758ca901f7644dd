/*
 * Formats log lines and sends them to one engine on stderr, which the first Logger with a tag
 * creates and later ones share. Each Logger copies the engine's level when it is built, and its
 * own copy is what enabled() tests, so a later change to the engine's level does not reach it.
 */
#include "base/logger.h"

#include <sys/time.h>

#include <ctime>
#include <string>
#include <vector>

const char* const kLoggerLevelNames[5] = {"ERROR", "WARN ", "INFO ", "DEBUG", "TRACE"};

namespace {

class StdioLoggerEngine : public Logger::Engine {
 public:
  explicit StdioLoggerEngine(FILE* out) : out_(out) {}
  ~StdioLoggerEngine() override { std::fflush(out_); }
  void log(int level, const char* message, const char* tag) override {
    logger_write_line(out_, level, message, tag);
  }
  int level = 2;

 private:
  FILE* out_;
};

StdioLoggerEngine* g_engine = nullptr;

}  // namespace

void logger_write_line(FILE* out, int level, const char* message, const char* tag) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tmv;
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &tmv);
  char when[80];
  std::strftime(when, sizeof when, "%F/%T", &tmv);
  const char* name = (level >= 0 && level < 5) ? kLoggerLevelNames[level] : "?????";
  std::fprintf(out, "%s.%06d %s %s:%s\n", when, static_cast<int>(tv.tv_usec), tag, name, message);
}

Logger::Logger(const char* t) : level(2), engine(nullptr), tag(t) {
  if (t) {
    if (!g_engine) {
      g_engine = new StdioLoggerEngine(stderr);
      std::setvbuf(stderr, nullptr, _IOLBF, 0);
      g_engine->level = 2;
    }
    engine = g_engine;
    level = g_engine->level;
    return;
  }
  // With a null tag the engine member stays null, so enabled() is false and this object logs
  // nothing; the notice goes through a temporary engine instead.
  std::setvbuf(stderr, nullptr, _IOLBF, 0);
  StdioLoggerEngine temp(stderr);
  temp.log(ERROR, "Initial logger with NULL tag.", "INIT");
}

void Logger::logf(int lvl, const char* fmt, ...) const {
  if (!enabled(lvl)) return;
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length without the terminator, so 4096 characters already overflow buf
  // and need 4097 bytes. The first call used up ap, hence the second va_start.
  if (n >= static_cast<int>(sizeof buf)) {
    std::vector<char> big(static_cast<size_t>(n) + 1);
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    engine->log(lvl, big.data(), tag);
    return;
  }
  engine->log(lvl, buf, tag);
}
