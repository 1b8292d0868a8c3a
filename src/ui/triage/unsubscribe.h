// Unsubscribing from a mailing list through the list's own address: a
// mailto address opens a filled-in compose form; a web address asks first,
// then sends the RFC 8058 one-click request when the list's header offers
// it, else opens the page in the browser.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "db/types.h"
#include "http/http.h"
#include "tui/runtime/msg.h"

namespace lp::ui {

struct Model;

struct UnsubscribeResultMsg {
  std::optional<Error> Err;
  std::string FallbackURL;
};

std::string storedHeaderValue(std::string_view headers, std::string_view name);
std::string listUnsubscribeTarget(std::string_view headers);
std::string htmlUnsubscribeTarget(std::string_view html);
std::string textUnsubscribeTarget(std::string_view text);
std::string messageUnsubscribeTarget(const db::Message& msg);
// The address in normal form (lower-case scheme) when it is a usable http,
// https or mailto address without control characters; else "".
std::string validUnsubscribeURI(std::string_view text);
bool supportsOneClickUnsubscribe(std::string_view headers);
struct MailtoParts {
  std::string to;       // percent-decoded
  std::string subject;  // "unsubscribe" when none is given
};
MailtoParts parseMailtoURI(std::string_view uri);
std::string unsubscribeHost(const db::Message& msg);
// The address a one-click request goes to: the message's target when it
// announces one-click and the target is https (one-click is defined over
// https only; an http target opens in the browser); "" otherwise. The
// confirmation's text and the confirmed action both ask this.
std::string oneClickTarget(const db::Message& msg);
// Refuses loopback, private, link-local, unspecified and multicast
// addresses (IPv4, IPv6 and IPv4-mapped IPv6).
Status publicAddressOnly(const std::string& ip);
// The HTTP options of the one-click request: a 15 s limit, at most three
// redirects, each to https, every connection to a public address. Tests
// adjust them (a trusted test CA, the loopback server allowed).
std::function<void(http::Options&)>& unsubscribeOptionsHook();
tui::Cmd oneClickUnsubscribeCmd(const std::string& target);
tui::Cmd handleUnsubscribeResult(Model& m, const UnsubscribeResultMsg& msg);

}  // namespace lp::ui
