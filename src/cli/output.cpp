/*
 * Turns the outcome of a command into plain terminal text or a one-line JSON envelope, writes it
 * and gives back the exit status. In plain output a value passes through defaultText, then
 * safeTerminal or oneLine, and only then paint, because the filter would strip the escape bytes
 * that paint adds. JSON goes through EncodeJSON instead, which does its own escaping. Output ends
 * in WriteAll, and when a success result cannot be written the status becomes kExitFailed.
 */
#include "cli/output.h"

#include <unistd.h>

#include <cstdlib>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cliform/text.h"

namespace lp::cli {

using nlohmann::json;

namespace {

// Decided per stream, so err can be coloured while out goes to a pipe. A stream without a
// descriptor, such as one in memory, gets no colour; an unset TERM does not forbid it.
bool ColourAllowed(std::FILE* w) {
  if (w == nullptr) return false;
  int fd = ::fileno(w);
  if (fd < 0 || ::isatty(fd) != 1) return false;
  const char* nc = std::getenv("NO_COLOR");
  if (nc != nullptr && *nc != '\0') return false;
  const char* term = std::getenv("TERM");
  return !(term != nullptr && std::string_view(term) == "dumb");
}

}  // namespace

// With kAlert the text stands between ESC[38;2;239;68;68m and the reset ESC[0m. Text from outside
// must be filtered before this call, not after.
std::string paint(std::FILE* w, std::string_view text, Rgb c) {
  if (!ColourAllowed(w)) return std::string(text);
  std::string out = "\x1b[38;2;" + std::to_string(c.R) + ";" + std::to_string(c.G) + ";" +
                    std::to_string(c.B) + "m";
  out += text;
  out += "\x1b[0m";
  return out;
}

// One filter for every terminal text of the command line, its forms included.
std::string safeTerminal(std::string_view text) { return cliform::safe(text); }

std::string oneLine(std::string_view text) { return cliform::oneLine(text); }

bool hasHelpFlag(const std::vector<std::string>& words) {
  for (const auto& w : words) {
    if (w == "--help" || w == "-h") return true;
  }
  return false;
}

bool jsonPrescan(const std::vector<std::string>& words) {
  for (const auto& w : words) {
    if (w == "--json" || w == "--json=true") return true;
  }
  return false;
}

// fwrite may only fill the buffer, so it is the flush that brings a full disk or a closed pipe to
// light. The stream's error flag is sticky: after one failed write later calls return false too.
// Empty text still flushes and checks.
bool WriteAll(std::FILE* w, std::string_view text) {
  if (w == nullptr) return false;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), w) != text.size()) return false;
  return std::fflush(w) == 0 && std::ferror(w) == 0;
}

std::string EncodeJSON(const json& v) {
  // The replace handler keeps dump from throwing on invalid UTF-8; the false leaves valid
  // non-ASCII text unescaped.
  std::string raw = v.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string out;
  out.reserve(raw.size() + 16);
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
               (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
      // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9. One escape stands for all three, so
      // i skips the other two.
      out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else if (c == '\x7F') {
      // DEL and the C1 controls are escaped like the C0 ones the encoder
      // escapes: raw, a terminal showing the output would act on them.
      out += "\\u007f";
    } else if (c == '\xC2' && i + 1 < raw.size() && static_cast<unsigned char>(raw[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(raw[i + 1]) <= 0x9F) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(raw[i + 1]));
      i += 1;
    } else {
      out += c;
    }
  }
  return out;
}

std::string EnvelopeOK(const json& data) {
  json env = json::object();
  env["schema_version"] = 1;
  env["ok"] = true;
  env["data"] = data.is_null() ? json::object() : data;
  return EncodeJSON(env) + "\n";
}

std::string EnvelopeError(std::string_view code, std::string_view message, const json& data) {
  json env = json::object();
  env["schema_version"] = 1;
  env["ok"] = false;
  if (!data.is_null()) env["data"] = data;
  env["error"] = json{{"code", std::string(code)}, {"message", std::string(message)}};
  return EncodeJSON(env) + "\n";
}

std::string EnvelopeError(std::string_view code, std::string_view message) {
  return EnvelopeError(code, message, json());
}

// Strings come back raw, so a caller must filter them before they reach a terminal. Fractions,
// arrays and objects fall through to EncodeJSON.
std::string defaultText(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number_integer()) return v.dump();
  return EncodeJSON(v);
}

// The status picks the form: 0 writes data, anything else writes code and message and leaves data
// out. Plain errors go to err without the code, so out stays empty.
int mailResult(std::FILE* out, std::FILE* err, bool as_json, const json& data, int status,
               std::string_view code, std::string_view message) {
  if (as_json) {
    std::string text = status == 0 ? EnvelopeOK(data) : EnvelopeError(code, message);
    if (!WriteAll(out, text)) {
      WriteAll(err, "cannot write result\n");
      return kExitFailed;
    }
    return status;
  }
  if (status != 0) {
    WriteAll(err, paint(err, "error: ", kAlert) + safeTerminal(message) + "\n");
    return status;
  }
  std::string line;
  if (data.is_object() && data.contains("state")) {
    line = paint(out, safeTerminal(defaultText(data["state"])), kState);
    if (data.contains("id") && !data["id"].is_null()) {
      line += " " + safeTerminal(defaultText(data["id"]));
    }
    line += "\n";
  } else if (data.is_object()) {
    line = EncodeJSON(data) + "\n";
  } else if (!data.is_null()) {
    line = safeTerminal(defaultText(data)) + "\n";
  }
  // Null data leaves line empty, yet the write still flushes and checks the stream.
  return WriteAll(out, line) ? status : kExitFailed;
}

int readFailure(std::FILE* out, std::FILE* err, bool as_json, std::string_view code,
                std::string_view message, int status) {
  if (as_json) {
    WriteAll(out, EnvelopeError(code, message));
  } else {
    WriteAll(err, "larkpost: " + safeTerminal(message) + "\n");
  }
  return status;
}

int readSuccess(std::FILE* out, bool as_json, const json& data) {
  std::string text;
  if (as_json) {
    text = EnvelopeOK(data);
  } else if (data.is_object() && data.contains("items") && data["items"].is_array()) {
    const json& items = data["items"];
    if (items.empty()) text = "No results.\n";
    for (const json& item : items) {
      auto col = [&](const char* key) {
        return item.contains(key) ? oneLine(defaultText(item[key])) : std::string();
      };
      // The keys present tell the kind of row: accounts have a name and show name and email,
      // outbox rows show subject and state, and messages show subject and sender.
      std::string c2 = item.contains("name") ? col("name") : col("subject");
      std::string c3 = item.contains("state")  ? col("state")
                       : item.contains("name") ? col("email")
                                               : col("from");
      text += paint(out, col("id"), kBrand) + "  " + c2 + "  " + paint(out, c3, kState) + "\n";
    }
  } else if (data.is_object()) {
    for (const auto& [key, value] : data.items()) {
      // Only a body has lines of its own; every other value (a Subject, an
      // address, an error text from a server) is one line, as in a list,
      // so that no header can make up lines of the answer.
      const bool body = key == "body_text" || key == "body_html";
      const std::string shown = body ? safeTerminal(defaultText(value)) : oneLine(defaultText(value));
      text += paint(out, key, kBrand) + ": " + shown + "\n";
    }
  }
  return WriteAll(out, text) ? kExitOK : kExitFailed;
}

}  // namespace lp::cli
