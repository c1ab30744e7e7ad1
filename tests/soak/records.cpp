/*
 * Parses the simulator's record and the agent's run log, both texts of JSON lines, with json-c.
 * Json parses one line and keeps the value only when the whole line is one value of at most
 * kLineMax bytes; the small readers fetch one member of one JSON type and give false when it is
 * absent or of another type. parseRecord turns lines into Arrivals, whose body is parsed again by
 * readMessage; parseRunLog pairs each exit with the latest open spawn of its pid. A line that
 * fails is counted by noteBad instead of becoming an item.
 */
#include "records.h"

#include <json-c/json.h>

#include <cstdlib>
#include <map>

namespace soak {
namespace {

// A parsed JSON value, released with its scope.
class Json {
 public:
  // Past kLineMax the value stays null, which every caller treats as a bad line; the limit also
  // keeps the size cast to int in range.
  explicit Json(std::string_view text) {
    if (text.size() > kLineMax) return;
    json_tokener *tok = json_tokener_new();
    if (!tok) return;
    v_ = json_tokener_parse_ex(tok, text.data(), static_cast<int>(text.size()));
    // Trailing text after the value makes it something else than one value.
    if (v_ && (json_tokener_get_error(tok) != json_tokener_success ||
               json_tokener_get_parse_end(tok) != text.size())) {
      // A value followed by more text, such as "{} x", is released here and the line counts as
      // unreadable.
      json_object_put(v_);
      v_ = nullptr;
    }
    json_tokener_free(tok);
  }
  ~Json() { json_object_put(v_); }
  Json(const Json &) = delete;
  Json &operator=(const Json &) = delete;
  json_object *get() const { return v_; }

 private:
  json_object *v_ = nullptr;
};

// A null or non-object o gives null, so reading members of a failed parse just yields false down
// the chain.
json_object *member(json_object *o, const char *name) {
  json_object *v = nullptr;
  if (!o || !json_object_is_type(o, json_type_object)) return nullptr;
  return json_object_object_get_ex(o, name, &v) ? v : nullptr;
}

bool stringAt(json_object *o, const char *name, std::string &out) {
  json_object *v = member(o, name);
  if (!v || !json_object_is_type(v, json_type_string)) return false;
  out.assign(json_object_get_string(v), static_cast<size_t>(json_object_get_string_len(v)));
  return true;
}

bool integer(json_object *o, const char *name, int64_t &out) {
  json_object *v = member(o, name);
  if (!v || !json_object_is_type(v, json_type_int)) return false;
  out = json_object_get_int64(v);
  return true;
}

bool number(json_object *o, const char *name, double &out) {
  json_object *v = member(o, name);
  if (!v || !(json_object_is_type(v, json_type_double) || json_object_is_type(v, json_type_int)))
    return false;
  out = json_object_get_double(v);
  return true;
}

// Integers outside 32 bits fail instead of being cut, so a "port" of 3000000000 makes the line
// bad.
bool smallInt(json_object *o, const char *name, int &out) {
  int64_t v = 0;
  if (!integer(o, name, v) || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

// Every bad line is counted; only the first is kept, cut to 200 characters.
template <typename T>
void noteBad(Lines<T> &lines, std::string_view line) {
  if (lines.bad++ == 0) lines.firstBad = std::string(line.substr(0, 200));
}

// Calls f(line) for each line of text, without its line end.
template <typename F>
void eachLine(std::string_view text, F f) {
  // Splits on "\n", drops one trailing "\r" of a CRLF line end, and skips empty lines, so blank
  // lines are neither items nor bad.
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) f(line);
    pos = end + 1;
  }
}

}  // namespace

// ["dev"] is an Inform; ["dev", {"RPCMethod": "Result", "ID": 7}] is a Result with id 7 and the
// path and TaskStatus at their defaults. No array, a first element that is not a string, or no
// string RPCMethod leaves method "?".
Message readMessage(std::string_view body) {
  Message m;
  Json root(body);
  json_object *a = root.get();
  if (!a || !json_object_is_type(a, json_type_array)) return m;
  size_t n = json_object_array_length(a);
  json_object *first = n > 0 ? json_object_array_get_idx(a, 0) : nullptr;
  if (!first || !json_object_is_type(first, json_type_string)) return m;
  if (n == 1) {
    m.method = "Inform";
    return m;
  }
  json_object *obj = json_object_array_get_idx(a, 1);
  std::string method;
  if (!stringAt(obj, "RPCMethod", method)) return m;
  m.method = method;
  (void)stringAt(obj, "ObjectPath", m.objectPath);
  (void)integer(obj, "ID", m.id);
  (void)smallInt(obj, "TaskStatus", m.taskStatus);
  return m;
}

// All seven members must be present with the right type; out is only assigned on success. A body
// that is not a message does not make the line bad: its method is just "?".
bool parseArrival(std::string_view line, Arrival &out) {
  Json root(line);
  json_object *o = root.get();
  Arrival a;
  std::string body;
  if (!number(o, "time", a.time) || !stringAt(o, "server", a.server) ||
      !smallInt(o, "port", a.port) || !stringAt(o, "method", a.method) ||
      !stringAt(o, "step", a.step) || !smallInt(o, "status", a.status) ||
      !stringAt(o, "body", body))
    return false;
  a.message = readMessage(body);
  out = std::move(a);
  return true;
}

Lines<Arrival> parseRecord(std::string_view text) {
  Lines<Arrival> out;
  eachLine(text, [&](std::string_view line) {
    Arrival a;
    if (parseArrival(line, a))
      out.items.push_back(std::move(a));
    else
      noteBad(out, line);
  });
  return out;
}

// A pid must be positive. A second spawn of the same pid before its exit moves the index, so the
// earlier run keeps endMs -1.
Lines<Run> parseRunLog(std::string_view text) {
  Lines<Run> out;
  std::map<int, size_t> running;  // pid -> index of its latest unended start
  eachLine(text, [&](std::string_view line) {
    Json root(line);
    json_object *o = root.get();
    std::string ev;
    int64_t t = 0;
    int pid = 0;
    if (!stringAt(o, "ev", ev) || !integer(o, "t", t) || !smallInt(o, "pid", pid) || pid <= 0) {
      noteBad(out, line);
      return;
    }
    if (ev == "spawn") {
      json_object *argv = member(o, "argv");
      if (!argv || !json_object_is_type(argv, json_type_array)) {
        noteBad(out, line);
        return;
      }
      Run r;
      r.startMs = t;
      r.pid = pid;
      // Elements that are not strings become empty strings, so later arguments keep their
      // positions.
      for (size_t i = 0; i < json_object_array_length(argv); ++i) {
        json_object *arg = json_object_array_get_idx(argv, i);
        r.argv.push_back(
            arg && json_object_is_type(arg, json_type_string) ? json_object_get_string(arg) : "");
      }
      running[pid] = out.items.size();
      out.items.push_back(std::move(r));
    } else if (ev == "exit") {
      int status = 0;
      auto it = running.find(pid);
      // An exit with no open spawn of its pid, or without an integer status, is bad; the pid is
      // then dropped from running, so a second exit is bad too.
      if (!smallInt(o, "status", status) || it == running.end()) {
        noteBad(out, line);
        return;
      }
      out.items[it->second].endMs = t;
      out.items[it->second].status = status;
      running.erase(it);
    } else {
      noteBad(out, line);
    }
  });
  return out;
}

std::string Run::program() const {
  if (argv.empty()) return {};
  size_t slash = argv[0].rfind('/');
  return slash == std::string::npos ? argv[0] : argv[0].substr(slash + 1);
}

std::string Run::url() const {
  for (size_t i = 1; i < argv.size(); ++i)
    if (argv[i].rfind("http://", 0) == 0 || argv[i].rfind("https://", 0) == 0) return argv[i];
  return {};
}

std::string Run::body() const {
  for (size_t i = 1; i + 1 < argv.size(); ++i)
    if (argv[i] == "-d") return argv[i + 1];
  return {};
}

int portOf(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return 0;
  std::string_view rest = url.substr(scheme + 3);
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  size_t colon = host.rfind(':');
  if (colon == std::string_view::npos || host.find(']', colon) != std::string_view::npos)
    return url.substr(0, scheme) == "https" ? 443 : 80;
  int port = 0;
  for (char c : host.substr(colon + 1)) {
    if (c < '0' || c > '9' || port > 65535) return 0;
    port = port * 10 + (c - '0');
  }
  return port > 0 && port <= 65535 ? port : 0;
}

}  // namespace soak
