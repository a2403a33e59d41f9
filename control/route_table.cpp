/*
 * Finds the handler for a method and path, and gives handlers checked values from the body, path
 * and query and a way to answer in JSON. Bad input in a body or query field is thrown as ApiError
 * 400 and a bad path number as 404, while ParseQuery reports failure by returning false. Routes
 * are added first and body limits set afterwards; Find then walks the routes in the order they
 * were added. The table takes no lock of its own, so adding must be finished before other threads
 * look routes up.
 */
#include "control/route_table.h"

#include <algorithm>
#include <climits>

namespace vak {

using nlohmann::json;

ApiResponse JsonResponse(int status, const json& body) {
  ApiResponse response;
  response.status = status;
  // Compact output on one line. The replace handler puts U+FFFD where a string holds invalid
  // UTF-8; the default handler would throw from here instead.
  response.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return response;
}

ApiResponse ErrorResponse(int status, const std::string& message) {
  return JsonResponse(status, {{"error", message}});
}

json ParseBody(const ApiRequest& request) {
  // Lets a POST whose fields are all optional be sent with no body at all.
  if (request.body.empty()) return json::object();
  // With exceptions turned off, a syntax error comes back as a discarded value, which becomes the
  // 400 below.
  json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded()) throw ApiError{400, "the body is not valid JSON"};
  if (!body.is_object()) throw ApiError{400, "the body must be a JSON object"};
  return body;
}

void OnlyFields(const json& body, std::initializer_list<const char*> known) {
  // Stops at the first unknown key, so a body with two misspelt fields is refused for one of them
  // at a time. Names compare exactly, case included.
  for (const auto& [key, value] : body.items()) {
    bool found = false;
    for (const char* name : known) found = found || key == name;
    if (!found) throw ApiError{400, "unknown field \"" + key + "\""};
  }
}

namespace {

std::string Quoted(const char* name) { return std::string("\"") + name + "\""; }

// The field when the body has it; nothing, or a refusal when it is required.
const json* FieldOf(const json& body, const char* name, bool required) {
  const auto found = body.find(name);
  // A field given as null counts as present, so {"format": null} reaches the type check of the
  // caller and is refused there, not taken as left out. The pointer leads into the body and lives
  // no longer than it.
  if (found != body.end()) return &*found;
  if (required) throw ApiError{400, Quoted(name) + " is required"};
  return nullptr;
}

}  // namespace

std::optional<bool> BoolField(const json& body, const char* name, bool required) {
  const json* value = FieldOf(body, name, required);
  if (value == nullptr) return std::nullopt;
  if (!value->is_boolean()) throw ApiError{400, Quoted(name) + " must be true or false"};
  return value->get<bool>();
}

std::optional<std::string> StringField(const json& body, const char* name, bool required) {
  const json* value = FieldOf(body, name, required);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) throw ApiError{400, Quoted(name) + " must be a string"};
  return value->get<std::string>();
}

std::optional<int64_t> IntegerField(const json& body, const char* name, bool required,
                                    int64_t least, int64_t most) {
  const json* value = FieldOf(body, name, required);
  if (value == nullptr) return std::nullopt;
  if (!value->is_number_integer()) throw ApiError{400, Quoted(name) + " must be a whole number"};
  // The parser keeps non-negative numbers as unsigned, and reading a large one as int64_t would
  // wrap: 18446744073709551615 would become -1 and pass for a range of -5 to 10. So it is compared
  // with most as unsigned first, and only then cast and held against least. The test for most >= 0
  // comes before the cast because a negative most would turn into a huge limit.
  const bool inRange = value->is_number_unsigned()
                           ? most >= 0 && value->get<uint64_t>() <= static_cast<uint64_t>(most) &&
                                 static_cast<int64_t>(value->get<uint64_t>()) >= least
                           : value->get<int64_t>() >= least && value->get<int64_t>() <= most;
  if (!inRange) {
    throw ApiError{400, Quoted(name) + " must be from " + std::to_string(least) + " to " +
                            std::to_string(most)};
  }
  return value->get<int64_t>();
}

std::optional<uint64_t> UnsignedField(const json& body, const char* name, bool required) {
  const json* value = FieldOf(body, name, required);
  if (value == nullptr) return std::nullopt;
  // The parser keeps every whole number up to 2^64-1 exact; a larger one
  // arrives as a floating-point number and is refused here.
  if (!value->is_number_integer() || (!value->is_number_unsigned() && value->get<int64_t>() < 0)) {
    throw ApiError{400, Quoted(name) + " must be a whole number from 0 to 18446744073709551615"};
  }
  return value->get<uint64_t>();
}

int PathNumber(const std::string& text, int most, const char* what) {
  // Three digits at most keeps std::stoi far from overflow. The text must already be digits, as a
  // "{}" segment matched by Find is, since stoi throws its own exception on anything else. "007"
  // gives 7, while "0" and "1000" are unknown.
  if (text.empty() || text.size() > 3) throw ApiError{404, std::string("unknown ") + what};
  const int number = std::stoi(text);
  if (number < 1 || number > most) throw ApiError{404, std::string("unknown ") + what};
  return number;
}

uint64_t QueryNumber(const ApiRequest& request, const char* name, uint64_t most) {
  const auto found = request.query.find(name);
  const std::string text = found == request.query.end() ? std::string() : found->second;
  // A missing parameter is treated like an empty one, so both are refused. Nineteen digits reach
  // at most 9999999999999999999, which is below 2^64, so stoull cannot overflow; signs and spaces
  // fail the digit test.
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) {
    throw ApiError{400, Quoted(name) + " must be a whole number"};
  }
  const uint64_t value = std::stoull(text);
  if (value > most) throw ApiError{400, Quoted(name) + " is out of range"};
  return value;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes form encoding: '+' is a space and "%32" is 3 * 16 + 2 = 50, the character '2'. On a
// malformed escape it returns false with out partly filled.
bool Decode(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%') {
      // Both hex digits must lie inside the text: "%3" has size 2, so 0 + 2 >= 2 refuses it before
      // the reads below.
      if (i + 2 >= text.size()) return false;
      const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return false;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return true;
}

// Skips slashes, so repeated or trailing ones leave no trace here; Find has to refuse such paths
// itself. The views point into path, which must outlive them.
std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t at = 0;
  while (at < path.size()) {
    if (path[at] == '/') {
      ++at;
      continue;
    }
    const size_t end = std::min(path.find('/', at), path.size());
    segments.push_back(path.substr(at, end - at));
    at = end;
  }
  return segments;
}

bool IsNumber(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool ParseQuery(std::string_view text, std::map<std::string, std::string>& query) {
  size_t at = 0;
  // The <= gives an empty text one harmless pass. After the last pair, end is text.size(), so at
  // becomes one more and the loop ends.
  while (at <= text.size()) {
    const size_t end = std::min(text.find('&', at), text.size());
    const std::string_view pair = text.substr(at, end - at);
    if (!pair.empty()) {
      const size_t equals = pair.find('=');
      std::string name, value;
      // Splitting comes before decoding, so an escaped "%26" or "%3D" stays part of a name or
      // value. Without '=' the whole pair is the name and the value is empty.
      if (!Decode(pair.substr(0, equals), name)) return false;
      if (equals != std::string_view::npos && !Decode(pair.substr(equals + 1), value)) return false;
      // A repeated name keeps its last value: "a=1&a=2" gives 2.
      query[name] = value;
    }
    at = end + 1;
  }
  return true;
}

void RouteTable::Add(const std::string& method, const std::string& pattern, RouteHandler handler,
                     RouteRuns runs, RouteAccess access) {
  // The body limit keeps its default of 0, the server's own limit, until SetBodyLimit changes it.
  Route route{method, {}, std::move(handler), runs, access};
  for (const std::string_view segment : Segments(pattern)) route.segments.emplace_back(segment);
  routes_.push_back(std::move(route));
}

void RouteTable::SetBodyLimit(const std::string& method, const std::string& pattern, size_t bytes) {
  std::vector<std::string> segments;
  for (const std::string_view segment : Segments(pattern)) segments.emplace_back(segment);
  // Searches from the back to reach the latest matching route. The route must already have been
  // added; with no match nothing changes and nobody is told.
  for (auto route = routes_.rbegin(); route != routes_.rend(); ++route) {
    if (route->method == method && route->segments == segments) {
      route->bodyLimit = bytes;
      return;
    }
  }
}

RouteTable::Match RouteTable::Find(const std::string& method, std::string_view path) const {
  // A path must be written as the routes are: no empty segment, no
  // trailing slash.
  Match match;
  // Segments would quietly drop the extra slashes, so these spellings are turned away first. "/"
  // alone is allowed and has no segments.
  if (path.empty() || path.front() != '/' || path.find("//") != std::string_view::npos ||
      (path.size() > 1 && path.back() == '/')) {
    return match;
  }
  const std::vector<std::string_view> segments = Segments(path);
  for (const Route& route : routes_) {
    if (route.segments.size() != segments.size()) continue;
    std::vector<std::string> params;
    bool same = true;
    for (size_t i = 0; same && i < segments.size(); ++i) {
      if (route.segments[i] == "{}") {
        same = IsNumber(segments[i]);
        if (same) params.emplace_back(segments[i]);
      } else {
        same = route.segments[i] == segments[i];
      }
    }
    if (!same) continue;
    // Collected from each route that fits the path, whatever its method. A null handler with a
    // non-empty list therefore means the path exists but not for this method, while an empty list
    // means there is no such path.
    if (!match.allowed.empty()) match.allowed += ", ";
    match.allowed += route.method;
    // The first route added for the method wins. The handler pointer leads into routes_, so adding
    // a route later can leave it dangling.
    if (route.method == method && match.handler == nullptr) {
      match.handler = &route.handler;
      match.bodyLimit = route.bodyLimit;
      match.runs = route.runs;
      match.access = route.access;
      match.params = std::move(params);
    }
  }
  return match;
}

}  // namespace vak
