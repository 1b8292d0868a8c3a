/*
 * Builds commands as a list of text pieces with optional literals, writes them to the connection
 * and matches what comes back to them by tag. Replies travel from ReadRaw (bytes) through
 * ReadResponse (parsing, failure state) to a loop in the calling method, which hands them to
 * Observe for capabilities, BYE and mailbox news. Execute takes a command to its tagged reply
 * before returning, while Send and Receive split the two halves. Execute must not run while a sent
 * command still waits for its reply, because Finish accepts no tag but its own.
 */
#include "imap/protocol.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/utf8.h"
#include "base/base64.h"

namespace lp::imap {
namespace {

constexpr size_t kMaxLine = 16u << 20;  // a response line without its literals
// A literal is read in pieces of at most this size, so memory grows with
// the bytes that actually arrive, never with the size a server announces.
constexpr size_t kLiteralChunk = 1u << 20;

// The limit is shown in whole MiB, rounded down: 256u << 20 prints 256, and a limit below 1 MiB
// prints 0.
Error TooLarge(size_t limit) {
  return Error(kMalformed, fmt::format("imap: response larger than {} MiB", limit >> 20));
}

// The size of the literal announced at the end of a line ("... {123}"),
// or nullopt when the line ends otherwise.
std::optional<uint64_t> TrailingLiteral(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty() || line.back() != '}') return std::nullopt;
  size_t open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  // Takes what stands between the braces: for "{123}" open is 0 and the size 5, so three
  // characters from index 1.
  std::string_view num = line.substr(open + 1, line.size() - open - 2);
  // A trailing + or - marks a literal sent without waiting for a go-ahead; the size is the digits
  // before it.
  if (!num.empty() && (num.back() == '+' || num.back() == '-')) num.remove_suffix(1);
  uint64_t n = 0;
  auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), n);
  // "{}", "{12a}" and a number too big for 64 bits all count as ordinary text, so the response
  // ends with this line.
  if (num.empty() || ec != std::errc() || p != num.data() + num.size()) return std::nullopt;
  return n;
}

Error StatusError(const Response& r, const std::string& what) {
  ServerError se{r.Status, r.Code, r.Text};
  std::string text = "imap: " + r.Status;
  if (!r.Code.empty()) text += " [" + r.Code + "]";
  if (!r.Text.empty()) text += " " + r.Text;
  (void)what;
  // Callers come here for any tagged status other than OK, so whatever is not NO is reported as
  // kServerBad.
  Error e(r.Status == "NO" ? kServerNo : kServerBad, text);
  e.WithDetail(se);
  return e;
}

}  // namespace

const ServerError* AsServerError(const Error& err) { return err.As<ServerError>(); }

// The constructor stores the verb as the first piece and each literal opens a new one, so there is
// a last piece to append to at any time.
Command& Command::Raw(std::string_view text) {
  pieces_.back().Text += ' ';
  pieces_.back().Text += text;
  return *this;
}

// Picks the simplest form that can carry the text; a literal is the last resort, as it may cost a
// wait for the server in Execute.
Command& Command::String(std::string_view text) {
  if (IsAtomText(text)) return Raw(text);
  if (IsQuotable(text)) return Raw(Quote(text));
  return Literal(text);
}

Command& Command::Mailbox(std::string_view name) {
  std::string enc = EncodeMailboxName(name);
  // INBOX is case-insensitive in IMAP, so "inbox" and "Inbox" are both sent in the one spelling.
  if (EqualFoldASCII(enc, "INBOX")) enc = "INBOX";
  return String(enc);
}

// Closes the current piece and opens an empty one for what follows.
// Command("APPEND").Raw("Sent").Literal("abc") holds "APPEND Sent " with the literal "abc", then a
// piece with no text. The {n} marker is left to Execute, since its form depends on the server's
// capabilities.
Command& Command::Literal(std::string_view bytes) {
  pieces_.back().Text += ' ';
  pieces_.back().Literal.assign(bytes);
  pieces_.back().HasLiteral = true;
  pieces_.push_back(Piece{});
  return *this;
}

Command& Command::LiteralInPlace(std::string_view bytes) {
  pieces_.back().Text += ' ';
  // Only a view is stored, and literal() prefers it to the piece's own string.
  pieces_.back().Borrowed = bytes;
  pieces_.back().HasLiteral = true;
  pieces_.push_back(Piece{});
  return *this;
}

std::string Command::Describe() const {
  std::string out;
  for (const Piece& p : pieces_) {
    out += p.Text;
    // Doubled braces are fmt's escape for a single one, so a literal of 5 bytes shows as {5}.
    if (p.HasLiteral) out += fmt::format("{{{}}}", p.literal().size());
  }
  return out;
}

Protocol::Protocol(std::unique_ptr<net::Conn> conn) : conn_(std::move(conn)) {}

// The first tag is A1. The counter also serves commands_sent(), so a tag is drawn once per
// command.
std::string Protocol::NextTag() { return fmt::format("A{}", ++tag_counter_); }

Status Protocol::WriteAll(std::string_view data) {
  if (!conn_) return Fail(net::kClosed);
  // Writes with no response read between them count as one turn: three Sends followed by a Receive
  // add 1. ReadResponse clears the flag.
  if (!std::exchange(wrote_since_read_, true)) ++turns_;
  auto st = conn_->Write(data);
  // Part of the data may already have gone out when a write fails, so no further command can start
  // at a known point.
  if (!st) MarkBroken(st.error());
  return st;
}

// Returns one response with its line ends and literal bytes in place. It does not mark the stream
// broken itself; ReadResponse does that.
Result<std::string> Protocol::ReadRaw(bool* clean_timeout) {
  if (clean_timeout) *clean_timeout = false;
  if (!conn_) return Fail(net::kClosed);
  std::string out;
  size_t scan = start_;
  for (;;) {
    size_t nl = buf_.find('\n', scan);
    if (nl == std::string::npos) {
      // Tested only while the unread bytes hold no newline, so it bounds how far buf_ grows
      // waiting for one.
      if (buf_.size() - start_ > kMaxLine) return Fail(Error(kMalformed, "imap: response line too long"));
      // The consumed prefix is dropped only when it is more than half the buffer, so fewer bytes
      // are moved than are freed: with 40000 of 65536 consumed, 25536 move.
      if (start_ > 0 && start_ * 2 > buf_.size()) {
        buf_.erase(0, start_);
        scan -= start_;
        start_ = 0;
      }
      // Everything buffered has been searched, so the next search begins at the bytes about to
      // arrive.
      scan = buf_.size();
      char chunk[65536];
      auto n = conn_->Read(chunk, sizeof chunk);
      if (!n) {
        // A timeout is clean only if no byte of this response has been seen, neither in out nor in
        // buf_. The stream is then still at a response boundary and can be read again later.
        if (clean_timeout && out.empty() && start_ == buf_.size() && n.error().Is(net::kTimeout)) {
          *clean_timeout = true;
        }
        return Fail(n.error());
      }
      buf_.append(chunk, *n);
      continue;
    }
    // This view points into buf_, so it must be used up before buf_ is changed below.
    std::string_view line(buf_.data() + start_, nl + 1 - start_);
    out.append(line);
    start_ = nl + 1;
    auto lit = TrailingLiteral(line);
    // This check must come before the subtraction below, which would wrap around if out were
    // already over the limit. With a limit of 100 and 40 bytes held, a literal of 60 passes and
    // one of 61 fails before any of it is read.
    if (out.size() > max_response_) return Fail(TooLarge(max_response_));
    if (!lit) break;
    if (*lit > max_response_ - out.size()) return Fail(TooLarge(max_response_));
    uint64_t need = *lit;
    // Take what is buffered, then read the rest straight into the output.
    size_t have = std::min<uint64_t>(need, buf_.size() - start_);
    out.append(buf_, start_, have);
    start_ += have;
    need -= have;
    // Each read lands in the output's own storage, grown as it fills (and
    // never cleared first: a read gives a TLS record or so, and clearing
    // the whole step each time made a 50 MB literal cost gigabytes).
    while (need > 0) {
      size_t at = out.size();
      // No read asks for more than the literal still needs, so the rest of the line stays on the
      // connection for buf_.
      size_t step = std::min<uint64_t>(need, kLiteralChunk);
      std::optional<Error> failed;
      // The callback returns the string's final length: the old length on failure, otherwise the
      // old length plus the bytes read. The error leaves through failed, as the return value is
      // taken.
      out.resize_and_overwrite(at + step, [&](char* p, size_t) {
        auto n = conn_->Read(p + at, step);
        if (!n) {
          failed = n.error();
          return at;
        }
        return at + *n;
      });
      if (failed) return Fail(*failed);
      need -= out.size() - at;
    }
    if (start_ == buf_.size()) {
      buf_.clear();
      start_ = 0;
    }
    // The response goes on after a literal: "{3}\r\nabc)\r\n" takes a second pass for ")", and
    // that line, announcing no literal, ends the loop.
    scan = start_;
  }
  if (start_ == buf_.size()) {
    buf_.clear();
    start_ = 0;
  }
  return out;
}

// Every parsed response comes through here, which makes it the place where a read or parse failure
// turns the engine broken.
Result<Response> Protocol::ReadResponse(bool renewable) {
  if (broken_) return Fail(*broken_);
  bool clean = false;
  std::optional<net::Conn::Binding> bound;
  // The AnswerBy deadline is bound for this one read and released before the outcome is looked at.
  if (answer_by_ && conn_) bound.emplace(conn_->Bind(Context::Background().WithDeadline(*answer_by_)));
  auto raw = ReadRaw(renewable ? &clean : nullptr);
  bound.reset();
  if (!raw) {
    Error e = raw.error();
    // Returned without MarkBroken, so a renewable wait can be taken up again.
    if (clean) return Fail(e);
    // If the server said BYE before closing, its reason goes into the error, with the EOF kept as
    // the cause.
    if (e.Is(net::kEOF) && bye_) e = Error(fmt::format("imap: connection closed by server: {}", *bye_), e);
    MarkBroken(e);
    return Fail(e);
  }
  auto r = ParseResponse(*raw);
  if (!r) {
    MarkBroken(r.error());
    return Fail(r.error());
  }
  wrote_since_read_ = false;
  if (r->Kind == ResponseKind::kTagged) {
    answer_by_.reset();
    ++replies_read_;
    last_reply_ = std::chrono::steady_clock::now();
  }
  return r;
}

// Capabilities come in two shapes, as a code inside a status response and as untagged data. Either
// one replaces the whole set, so entries from an earlier list do not linger.
void Protocol::Observe(const Response& r, bool deliver_updates) {
  if (r.IsStatus()) {
    if (r.Code == "CAPABILITY") {
      caps_.clear();
      for (const Value& v : r.CodeArgs) {
        if (v.IsAtom()) caps_.insert(ToUpperASCII(v.Text));
      }
      caps_known_ = true;
    }
    if (r.Kind == ResponseKind::kUntagged && r.Status == "BYE") bye_ = r.Text;
    return;
  }
  if (r.Kind != ResponseKind::kUntagged) return;
  if (r.DataName() == "CAPABILITY") {
    caps_.clear();
    // Starts at 1 to step over the CAPABILITY keyword itself.
    for (size_t i = 1; i < r.Data.size(); ++i) {
      if (r.Data[i].IsAtom()) caps_.insert(ToUpperASCII(r.Data[i].Text));
    }
    caps_known_ = true;
    return;
  }
  if (!deliver_updates || !on_update_) return;
  std::string name = r.NumberedName();
  if (name == "EXISTS") {
    MailboxUpdate u;
    u.NumMessages = static_cast<uint32_t>(*r.NumberedValue());
    on_update_(u);
  } else if (name == "EXPUNGE") {
    MailboxUpdate u;
    u.Expunged = true;
    on_update_(u);
  }
}

Result<Response> Protocol::ReadGreeting() {
  LP_ASSIGN(Response r, ReadResponse());
  Observe(r, false);
  if (r.Kind != ResponseKind::kUntagged || !r.IsStatus()) {
    MarkBroken(Error("imap: unexpected greeting"));
    return Fail("imap: unexpected greeting");
  }
  if (r.Status == "BYE") {
    Error e(fmt::format("imap: server refused the connection: {}", r.Text));
    MarkBroken(e);
    return Fail(e);
  }
  return r;
}

// Reads until the reply for tag. The reply passed in may already hold untagged responses that
// Execute met while waiting to send a literal.
Result<Reply> Protocol::Finish(const std::string& tag, Reply reply, bool deliver_updates,
                               const std::string& what) {
  cut_short_.clear();
  for (;;) {
    auto read = ReadResponse();
    if (!read) {
      cut_short_ = std::move(reply.Untagged);
      return Fail(read.error());
    }
    Response r = std::move(*read);
    Observe(r, deliver_updates);
    if (r.Kind == ResponseKind::kTagged) {
      if (r.Tag != tag) {
        Error e(fmt::format("imap: reply for unknown tag {}", r.Tag));
        MarkBroken(e);
        return Fail(e);
      }
      // NO and BAD are complete answers: the stream stays in step and the next command can run.
      if (r.Status != "OK") return Fail(StatusError(r, what));
      reply.Status = std::move(r);
      return reply;
    }
    if (r.Kind == ResponseKind::kContinuation) {
      // Nothing of ours waits for one here; the stream is out of step.
      Error e("imap: unexpected continuation request");
      MarkBroken(e);
      return Fail(e);
    }
    reply.Untagged.push_back(std::move(r));
  }
}

Result<Reply> Protocol::Execute(const Command& cmd, bool deliver_updates) {
  if (broken_) return Fail(*broken_);
  std::string tag = NextTag();
  Reply reply;
  const auto& pieces = cmd.pieces();
  std::string out = tag + " ";
  for (size_t i = 0; i < pieces.size(); ++i) {
    const auto& p = pieces[i];
    out += p.Text;
    if (!p.HasLiteral) continue;
    size_t n = p.literal().size();
    // LITERAL- allows unannounced sending only up to 4096 bytes: 4096 goes out as {4096+} at once,
    // 4097 as {4097} followed by a wait.
    bool nonsync = Has("LITERAL+") || (Has("LITERAL-") && n <= 4096);
    out += nonsync ? fmt::format("{{{}+}}\r\n", n) : fmt::format("{{{}}}\r\n", n);
    if (!nonsync) {
      // The text so far must be flushed, or the server would not see the size it has to approve.
      LP_TRY(WriteAll(out));
      out.clear();
      // Wait for the go-ahead; a tagged reply instead means a refusal.
      for (;;) {
        LP_ASSIGN(Response r, ReadResponse());
        if (r.Kind == ResponseKind::kContinuation) break;
        Observe(r, deliver_updates);
        if (r.Kind == ResponseKind::kTagged) {
          // The server turned the command down before taking the literal, so nothing is left half
          // sent and the engine stays usable.
          if (r.Tag == tag && r.Status != "OK") return Fail(StatusError(r, cmd.Describe()));
          Error e("imap: literal refused");
          MarkBroken(e);
          return Fail(e);
        }
        reply.Untagged.push_back(std::move(r));
      }
      LP_TRY(WriteAll(p.literal()));
    } else if (n > 65536) {
      LP_TRY(WriteAll(out));
      out.clear();
      LP_TRY(WriteAll(p.literal()));
    } else {
      out += p.literal();
    }
  }
  out += "\r\n";
  LP_TRY(WriteAll(out));
  return Finish(tag, std::move(reply), deliver_updates, cmd.Describe());
}

Result<std::string> Protocol::Send(const Command& cmd) {
  if (broken_) return Fail(*broken_);
  std::string tag = NextTag();
  std::string out = tag + " ";
  for (const auto& p : cmd.pieces()) {
    // A literal may need a continuation, which Receive treats as a stream out of step.
    if (p.HasLiteral) return Fail("imap: a pipelined command carries no literal");
    out += p.Text;
  }
  out += "\r\n";
  LP_TRY(WriteAll(out));
  pending_.insert(tag);
  return tag;
}

Result<Reply> Protocol::Receive(const std::string& tag, bool deliver_updates) {
  cut_short_.clear();
  Reply reply;
  // Shared by a reply read just now and one kept earlier; both take the tag out of pending_, so it
  // can be received once.
  auto done = [&](Response r) -> Result<Reply> {
    pending_.erase(tag);
    if (r.Status != "OK") return Fail(StatusError(r, tag));
    reply.Status = std::move(r);
    return std::move(reply);
  };
  // A kept reply is returned without reading, and its Untagged is empty: what arrived before it
  // was counted to the Receive that read it.
  if (auto it = finished_.find(tag); it != finished_.end()) {
    Response r = std::move(it->second);
    finished_.erase(it);
    return done(std::move(r));
  }
  if (!pending_.contains(tag)) return Fail("imap: no command sent under tag " + tag);
  for (;;) {
    auto read = ReadResponse();
    if (!read) {
      cut_short_ = std::move(reply.Untagged);
      return Fail(read.error());
    }
    Response r = std::move(*read);
    Observe(r, deliver_updates);
    if (r.Kind == ResponseKind::kTagged) {
      if (r.Tag == tag) return done(std::move(r));
      // With A1 and A2 sent and A2 answered first, Receive("A1") stores A2's reply here and reads
      // on. A second reply for A2 before its own Receive breaks the stream.
      if (pending_.contains(r.Tag) && !finished_.contains(r.Tag)) {
        finished_.emplace(r.Tag, std::move(r));
        continue;
      }
      Error e(fmt::format("imap: reply for unknown tag {}", r.Tag));
      MarkBroken(e);
      return Fail(e);
    }
    if (r.Kind == ResponseKind::kContinuation) {
      Error e("imap: unexpected continuation request");
      MarkBroken(e);
      return Fail(e);
    }
    reply.Untagged.push_back(std::move(r));
  }
}

Result<Reply> Protocol::Authenticate(std::string_view mech, std::string_view initial,
                                     const std::function<Result<std::string>(std::string_view)>& on_challenge) {
  if (broken_) return Fail(*broken_);
  std::string tag = NextTag();
  std::string line = tag + " AUTHENTICATE " + std::string(mech);
  bool sent_initial = false;
  if (Has("SASL-IR")) {
    // With SASL-IR, "=" stands for an initial response that is present but empty; leaving it out
    // would mean none was given.
    line += " " + (initial.empty() ? std::string("=") : Base64Encode(initial));
    sent_initial = true;
  }
  LP_TRY(WriteAll(line + "\r\n"));
  Reply reply;
  for (;;) {
    LP_ASSIGN(Response r, ReadResponse());
    Observe(r, false);
    if (r.Kind == ResponseKind::kTagged) {
      if (r.Tag != tag) {
        Error e("imap: reply for unknown tag " + r.Tag);
        MarkBroken(e);
        return Fail(e);
      }
      if (r.Status != "OK") return Fail(StatusError(r, "AUTHENTICATE"));
      reply.Status = std::move(r);
      return reply;
    }
    if (r.Kind == ResponseKind::kUntagged) {
      reply.Untagged.push_back(std::move(r));
      continue;
    }
    // A continuation: the first one asks for the initial response.
    if (!sent_initial) {
      sent_initial = true;
      LP_TRY(WriteAll(Base64Encode(initial) + "\r\n"));
      continue;
    }
    // Text that does not decode as base64 is passed to on_challenge as it came.
    std::string challenge = Base64Decode(TrimSpace(r.Text)).value_or(r.Text);
    auto answer = on_challenge(challenge);
    if (!answer) {
      // Cancel the exchange and read the server's final word.
      LP_TRY(WriteAll("*\r\n"));
      for (;;) {
        auto fin = ReadResponse();
        if (!fin) break;
        Observe(*fin, false);
        if (fin->Kind == ResponseKind::kTagged) break;
        if (fin->Kind == ResponseKind::kContinuation) {
          LP_TRY(WriteAll("\r\n"));
        }
      }
      return Fail(answer.error());
    }
    LP_TRY(WriteAll(Base64Encode(*answer) + "\r\n"));
  }
}

// Execute fills the set through Observe. The flag is set even if no list came, so the question is
// not repeated until ForgetCapabilities.
Status Protocol::EnsureCapabilities() {
  if (caps_known_) return Ok();
  LP_TRY(Execute(Command("CAPABILITY"), false));
  if (!caps_known_) caps_known_ = true;  // a server that lists none
  return Ok();
}

Status Protocol::StartIdle() {
  if (broken_) return Fail(*broken_);
  idle_tag_ = NextTag();
  LP_TRY(WriteAll(idle_tag_ + " IDLE\r\n"));
  for (;;) {
    LP_ASSIGN(Response r, ReadResponse());
    if (r.Kind == ResponseKind::kContinuation) return Ok();
    // News that arrives before the continuation goes to the update handler and is not returned.
    Observe(r, true);
    if (r.Kind == ResponseKind::kTagged) {
      // A NO or BAD leaves the engine usable; an OK at this point, or another command's tag,
      // breaks it.
      if (r.Tag == idle_tag_ && r.Status != "OK") return Fail(StatusError(r, "IDLE"));
      Error e("imap: IDLE ended before it began");
      MarkBroken(e);
      return Fail(e);
    }
  }
}

// Returns only at the IDLE's tagged reply or on an error; untagged responses reach the caller
// through the update handler alone.
Result<Response> Protocol::ReadIdleReply(bool renewable) {
  for (;;) {
    LP_ASSIGN(Response r, ReadResponse(renewable));
    Observe(r, true);
    if (r.Kind == ResponseKind::kTagged) {
      if (r.Tag != idle_tag_) {
        Error e("imap: reply for unknown tag " + r.Tag);
        MarkBroken(e);
        return Fail(e);
      }
      if (r.Status != "OK") return Fail(StatusError(r, "IDLE"));
      return r;
    }
    // A further continuation is skipped here, whereas Finish and Receive treat one as fatal.
    if (r.Kind == ResponseKind::kContinuation) continue;
  }
}

// DONE carries no tag; the reply to it bears the IDLE's tag and is read with ReadIdleReply.
Status Protocol::SendDone() { return WriteAll("DONE\r\n"); }

}  // namespace lp::imap
