#pragma once
// An object server on the loopback interface for the remote file handles:
// HEAD and ranged GET over named objects held in memory, with scripted
// misbehaviour of the GETs. Every request is recorded.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/http_test_servers.h"

// kStalled sends the head and half the body, then nothing; kTrickle sends
// the head, then 200 bytes of the body at 20 bytes a second and closes.
enum class Fault { kNone, kStatus500, kDrop, kSilent, kIgnoreRange, kWrongRange, kOversized, kTruncated, kStalled, kTrickle };

// Looks at a request before it is served: a non-empty answer is sent
// instead of the object (a refused signature, a redirect); otherwise the
// object named by `object` (preset to the request target) is served.
using ObjectGate = std::function<ScriptedAnswer(const RecordedRequest& request, std::string& object)>;

struct ObjectServerOptions {
  std::string head_extra = "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n";
  std::string cert, key;  // TLS when given
  bool files = false;     // the objects' values are paths of files read per request
  ObjectGate gate;
};

class ObjectServer {
 public:
  static constexpr const char* kDated = "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n";

  // One object, served as "/x.bam".
  explicit ObjectServer(std::string data, std::string head_extra = kDated);
  // Objects by path ("/ref.fa"); other paths get 404.
  explicit ObjectServer(std::map<std::string, std::string> objects, std::string head_extra = kDated);
  ObjectServer(std::map<std::string, std::string> objects, ObjectServerOptions options);

  std::string url(const std::string& name = "x.bam") const {
    return (options_.cert.empty() ? "http" : "https") + std::string("://127.0.0.1:") + server_.portText() + "/" +
           name;
  }
  ScriptedServer& server() { return server_; }
  // "METHOD" or "METHOD RANGE" per request, in order.
  std::vector<std::string> lines();
  // The request targets of one method.
  std::vector<std::string> targets(const std::string& method);

  int head_status = 200;
  // The next `fault_count` GETs get `fault` instead of their bytes.
  Fault fault = Fault::kNone;
  int fault_count = 0;

 private:
  ScriptedAnswer answer(const RecordedRequest& r);

  // The object's size and the bytes [first, first + n); false when absent.
  bool object(const std::string& path, size_t& size, size_t first, size_t n, std::string* bytes);

  std::map<std::string, std::string> objects_;
  ObjectServerOptions options_;
  std::mutex mutex_;
  ScriptedServer server_;
};
