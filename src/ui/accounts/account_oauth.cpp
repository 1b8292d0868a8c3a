// OAuth sign-in from the account form: the Google browser flow (with a
// pasted redirect as the manual way), the Microsoft device code, and the
// pasted-code flows. One attempt runs at a time; its number travels with
// every result, so results of an ended attempt are dropped.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "auth/token_cache.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "ui/accounts/account_manager.h"
#include "ui/accounts/account_text.h"

namespace lp::ui {

using namespace accounts_text;

namespace {

using namespace std::chrono_literals;

constexpr auto kGoogleAttemptLimit = 300s;
constexpr auto kBrowserFailWindow = 2s;
// Bounds one exchange of a pasted code, which matters most for Microsoft, where the attempt itself
// has no deadline.
constexpr auto kExchangeLimit = 30s;

// Shared by all managers, because a counter inside the record would start over with each new
// manager and could repeat a number still carried by a late result. The first attempt is 1, so the
// default 0 belongs to none.
std::atomic<uint64_t> attemptCounter{0};

// Puts the Google flow behind the same interface as the Microsoft one, so that submitOAuthCode can
// exchange a code without asking which provider it came from.
class GoogleCodeExchanger : public AuthCodeExchanger {
 public:
  explicit GoogleCodeExchanger(auth::GoogleAuthCodeFlow f) : flow_(std::move(f)) {}
  Result<auth::Token> Exchange(const Context& ctx, std::string_view pasted) const override {
    return flow_.Exchange(ctx, pasted);
  }
  const std::string& AuthURL() const override { return flow_.AuthURL; }

 private:
  auth::GoogleAuthCodeFlow flow_;
};

class MsCodeExchanger : public AuthCodeExchanger {
 public:
  explicit MsCodeExchanger(auth::MSAuthCodeFlow f) : flow_(std::move(f)) {}
  Result<auth::Token> Exchange(const Context& ctx, std::string_view pasted) const override {
    return flow_.Exchange(ctx, pasted);
  }
  const std::string& AuthURL() const override { return flow_.AuthURL; }

 private:
  auth::MSAuthCodeFlow flow_;
};

}  // namespace

std::string AccountManager::oauthClientID() const {
  if (provider == "Gmail") return oauthCfg.GoogleClientID;
  if (provider == "Outlook") return oauthCfg.MSClientID;
  return "";
}

std::string AccountManager::oauthVendor() const { return provider == "Outlook" ? "Microsoft" : "Google"; }

// With the built-in Microsoft client ID the answer is false, and startOAuthSignIn goes straight to
// the pasted-code flow.
bool AccountManager::oauthDeviceCapable() const {
  return provider == "Outlook" && oauthCfg.MSClientID != config::kBuiltinMSClientID;
}

Status launchSignInBrowser(const Context& ctx, const std::string& browser, const std::string& url) {
  if (auto e = ctx.Err()) return Fail(*e);
  // The trimmed setting is passed as one program name and is not split into arguments.
  std::string program = TrimSpace(browser).empty() ? "xdg-open" : TrimSpace(browser);
  auto child = Start({program, url}, StartOptions{.StdinData = std::nullopt, .NewSession = true});
  if (!child) return Fail(child.error());
  // One slot for the program's exit; the waiter never blocks on it.
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Status> exited;
    bool cancelled = false;
  };
  // Shared ownership is needed because the waiter thread outlives this call whenever the browser
  // is still running after the time window.
  auto slot = std::make_shared<Slot>();
  // The wait for the child happens outside the mutex; the lock is held only to store the result,
  // so the timed wait below can run meanwhile.
  std::thread([slot, c = *child] {
    Status st = c.Wait();
    std::lock_guard lock(slot->mu);
    slot->exited = std::move(st);
    slot->cv.notify_all();
  }).detach();
  uint64_t token = ctx.OnCancel([slot] {
    std::lock_guard lock(slot->mu);
    slot->cancelled = true;
    slot->cv.notify_all();
  });
  auto limit = std::chrono::steady_clock::now() + kBrowserFailWindow;
  // A context with less time left than the window shortens the wait.
  if (auto rem = ctx.Remaining()) limit = std::min(limit, std::chrono::steady_clock::now() + *rem);
  std::unique_lock lock(slot->mu);
  slot->cv.wait_until(lock, limit, [&] { return slot->exited.has_value() || slot->cancelled; });
  std::optional<Status> exited = slot->exited;
  // The cancel callback takes this same mutex, so the lock is released first; holding it could
  // deadlock if RemoveOnCancel waits for a callback already running.
  lock.unlock();
  ctx.RemoveOnCancel(token);
  // A finished program decides the outcome even if the context was cancelled at the same moment.
  // Only without an exit does cancellation count, and a plain timeout means success.
  if (exited) return *exited;
  if (auto e = ctx.Err()) return Fail(*e);
  return Ok();
}

// Maps the error to fixed wording, so the raw error text does not reach the status band. Timeout
// and cancellation are tested before the text search for "denied", which is case-sensitive.
std::string googleSignInError(const Error& err) {
  if (err.Is(kDeadlineExceeded)) return "SIGN-IN TIMED OUT — PRESS CTRL+O TO TRY AGAIN";
  if (err.Is(kCanceled)) return "SIGN-IN CANCELLED — PRESS CTRL+O TO TRY AGAIN";
  if (err.text().find("denied") != std::string::npos) return "GOOGLE ACCESS WAS DENIED — PRESS CTRL+O TO TRY AGAIN";
  return "GOOGLE SIGN-IN FAILED — CHECK YOUR CONNECTION AND PRESS CTRL+O TO RETRY";
}

void forgetOAuthToken(const AccountServices& services, std::string_view provider, const std::string& sessionKey) {
  if (services.tokenCaches) services.tokenCaches->Forget(std::string(provider), sessionKey);
}

// Returns the record to having no attempt, and does no harm when none is running. It leaves
// statusMsg, oauthSignedIn and oauthRefreshToken alone, so an earlier link survives a cancelled
// retry. The attempt number stays too; clearing oauthActive is what makes late results stale.
void AccountManager::cancelOAuth() {
  if (oauthBrowserFlow) {
    oauthBrowserFlow->Close();
    oauthBrowserFlow.reset();
  }
  if (oauthCancel) {
    oauthCancel();
    oauthCancel = nullptr;
  }
  oauthCtx = Context::Background();
  oauthActive = false;
  oauthAwaitingCode = false;
  oauthFlow.reset();
  oauthFlowURL.clear();
  oauthURLCopied = false;
  oauthCodeInput.SetValue("");
  oauthCodeInput.CursorStart();
  busy = false;
  busyMsg.clear();
}

namespace {

// A fresh attempt: its context (with an optional deadline) and number.
void beginAttempt(AccountManager& am, std::optional<std::chrono::seconds> limit) {
  // Callers run cancelOAuth first, since this overwrites oauthCancel, and an attempt still running
  // would lose its only means of being cancelled.
  Context base = Context::Background();
  if (limit) base = base.WithTimeout(*limit);
  auto [ctx, cancel] = base.WithCancel();
  am.oauthCtx = ctx;
  am.oauthCancel = cancel;
  am.oauthAttempt = ++attemptCounter;
}

}  // namespace

// Picks the flow: Gmail uses the browser, Outlook with its own client ID uses the device code, and
// Outlook with the built-in ID uses the pasted code.
tui::Cmd AccountManager::startOAuthSignIn() {
  // Checked before cancelOAuth, so a refused start does not disturb an attempt that is already
  // running.
  if (oauthClientID().empty() || (provider == "Gmail" && oauthCfg.GoogleClientSecret.empty())) {
    statusMsg = "GOOGLE SIGN-IN UNAVAILABLE IN THIS BUILD — INSTALL A CONFIGURED RELEASE OR USE APP PASSWORD";
    return {};
  }
  if (provider == "Gmail") return startGoogleBrowserSignIn();
  cancelOAuth();
  statusMsg.clear();
  if (!oauthDeviceCapable()) return startAuthCodeFlow();
  beginAttempt(*this, std::nullopt);
  oauthActive = true;
  busy = true;
  busyMsg = "REQUESTING SIGN-IN CODE...";
  // The command works on copies because the record is a value that Update replaces; a captured
  // this could point to a record that is gone.
  Context ctx = oauthCtx;
  uint64_t attempt = oauthAttempt;
  std::string clientID = oauthCfg.MSClientID;
  auto start = services.startMSDeviceFlow;
  return [ctx, attempt, clientID, start, ep = services.oauthEndpoints] {
    DeviceCodeMsg out;
    out.attempt = attempt;
    auto da = start(ctx, clientID, ep);
    if (!da) {
      out.Err = da.error();
    } else {
      out.da = *da;
      out.VerificationURL = da->VerificationURI;
      out.UserCode = da->UserCode;
    }
    return tui::Msg(out);
  };
}

tui::Cmd AccountManager::startGoogleBrowserSignIn() {
  cancelOAuth();
  beginAttempt(*this, kGoogleAttemptLimit);
  oauthActive = true;
  busy = true;
  busyMsg = "OPENING GOOGLE SIGN-IN... (ESC CANCELS)";
  statusMsg.clear();
  Context ctx = oauthCtx;
  uint64_t attempt = oauthAttempt;
  auto start = services.startGoogleBrowserFlow;
  return [ctx, attempt, start, id = oauthCfg.GoogleClientID, secret = oauthCfg.GoogleClientSecret,
          browser = oauthBrowser, ep = services.oauthEndpoints] {
    GoogleBrowserReadyMsg out;
    out.attempt = attempt;
    auto flow = start(ctx, id, secret, ep);
    if (!flow) {
      out.err = flow.error();
      return tui::Msg(out);
    }
    out.flow = std::shared_ptr<auth::GoogleBrowserFlow>(std::move(*flow));
    // A browser that fails to open does not end the attempt: the flow is still live, and its URL
    // can be opened by hand.
    if (auto st = launchSignInBrowser(ctx, browser, out.flow->AuthURL()); !st) out.browserErr = st.error();
    return tui::Msg(out);
  };
}

tui::Cmd AccountManager::googleBrowserReady(const GoogleBrowserReadyMsg& msg) {
  // The message may carry a flow that no record holds yet, so a stale one has to be closed here
  // instead of merely ignored.
  if (!oauthActive || msg.attempt != oauthAttempt) {
    if (msg.flow) msg.flow->Close();
    return {};
  }
  if (msg.err) {
    // Read before cancelOAuth, which replaces oauthCtx with a background context. An ended context
    // means timeout or cancellation; any other failure falls through to the manual flow.
    if (auto e = oauthCtx.Err()) {
      cancelOAuth();
      statusMsg = googleSignInError(*e);
      focusField(amFieldSignIn);
      return {};
    }
    tui::Cmd cmd = startAuthCodeFlow();
    // Set after startAuthCodeFlow, which writes a status of its own. That call has also begun a
    // new attempt with a new number and a full time limit.
    statusMsg = "AUTOMATIC SIGN-IN UNAVAILABLE — USE THE MANUAL STEPS BELOW";
    return cmd;
  }
  oauthBrowserFlow = msg.flow;
  oauthFlowURL = msg.flow->AuthURL();
  busyMsg = "APPROVE IN BROWSER (CTRL+P: MANUAL ENTRY · ESC: CANCEL)";
  if (msg.browserErr) {
    enableGoogleManualEntry();
    statusMsg = "COULD NOT OPEN BROWSER — OPEN THE SIGN-IN URL BELOW";
  }
  // The command holds its own reference to the flow, so cancelOAuth can close and release the
  // record's copy while Wait is still in progress.
  auto flow = msg.flow;
  uint64_t attempt = oauthAttempt;
  return [flow, attempt] {
    OAuth2DoneMsg out;
    out.attempt = attempt;
    auto tok = flow->Wait();
    if (tok) out.RefreshToken = tok->RefreshToken;
    else out.Err = tok.error();
    return tui::Msg(out);
  };
}

// The browser flow stays open, so the sign-in can still finish by itself while the field accepts a
// pasted code. oauthFlowURL must be set beforehand, because it is copied to the clipboard here.
void AccountManager::enableGoogleManualEntry() {
  busy = false;
  busyMsg.clear();
  oauthAwaitingCode = true;
  oauthURLCopied = static_cast<bool>(services.copyToClipboard(oauthFlowURL));
  focusField(amFieldCode);
  statusMsg = "MANUAL SIGN-IN — OPEN THE URL AND PASTE THE RESULT BELOW";
}

tui::Cmd AccountManager::startAuthCodeFlow() {
  cancelOAuth();
  tui::Cmd cmd;
  if (provider == "Gmail") {
    beginAttempt(*this, kGoogleAttemptLimit);
    Context ctx = oauthCtx;
    uint64_t attempt = oauthAttempt;
    // No other command is waiting during a pasted Google sign-in, so this one reports the
    // deadline. The loop covers a sleep that returns early. After a cancellation it also sends its
    // message, which is then dropped by its number.
    cmd = [ctx, attempt] {
      while (!ctx.Done()) (void)ctx.SleepFor(kGoogleAttemptLimit);
      return tui::Msg(GoogleSignInExpiredMsg{attempt});
    };
    oauthFlow = std::make_shared<GoogleCodeExchanger>(
        auth::NewGoogleAuthCodeFlow(oauthCfg.GoogleClientID, oauthCfg.GoogleClientSecret, "http://127.0.0.1",
                                                              services.oauthEndpoints));
  } else {
    beginAttempt(*this, std::nullopt);
    oauthFlow = std::make_shared<MsCodeExchanger>(auth::NewMSAuthCodeFlow(oauthCfg.MSClientID, services.oauthEndpoints));
  }
  oauthFlowURL = oauthFlow->AuthURL();
  oauthActive = true;
  oauthAwaitingCode = true;
  busy = false;
  busyMsg.clear();
  oauthCodeInput.SetValue("");
  oauthCodeInput.CursorStart();
  focusField(amFieldCode);
  if (services.copyToClipboard(oauthFlowURL)) {
    oauthURLCopied = true;
    statusMsg = "SIGN-IN URL COPIED TO CLIPBOARD — SEE THE STEPS BELOW";
  } else {
    statusMsg = "SIGN-IN URL SHOWN BELOW — SEE THE STEPS";
  }
  return cmd;
}

// Hands the code to whichever flow is open. An empty field or a code the browser flow rejects
// leaves the attempt running for another try; with no flow left, the user is told to start again.
tui::Cmd AccountManager::submitOAuthCode() {
  std::string text = removeSpace(oauthCodeInput.Value());
  if (text.empty()) {
    statusMsg = "PASTE THE CODE OR REDIRECT URL FROM THE BROWSER FIRST";
    return {};
  }
  if (oauthBrowserFlow) {
    // Submit only passes the code on. The result arrives through the Wait command started in
    // googleBrowserReady, which is why the success path returns no command.
    if (auto st = oauthBrowserFlow->Submit(text); !st) {
      statusMsg = "INVALID OR EXPIRED SIGN-IN CODE — PASTE THE CURRENT REDIRECT URL OR PRESS CTRL+O";
      return {};
    }
    busy = true;
    busyMsg = "FINISHING GOOGLE SIGN-IN...";
    statusMsg.clear();
    return {};
  }
  if (oauthFlow) {
    busy = true;
    busyMsg = "EXCHANGING SIGN-IN CODE...";
    statusMsg.clear();
    Context ctx = oauthCtx;
    uint64_t attempt = oauthAttempt;
    // Keeps the exchanger alive for the command even if cancelOAuth drops the record's reference
    // meanwhile.
    auto flow = oauthFlow;
    return [ctx, attempt, flow, text] {
      OAuth2DoneMsg out;
      out.attempt = attempt;
      auto tok = flow->Exchange(ctx.WithTimeout(kExchangeLimit), text);
      if (tok) out.RefreshToken = tok->RefreshToken;
      else out.Err = tok.error();
      return tui::Msg(out);
    };
  }
  statusMsg = "SIGN-IN EXPIRED — PRESS CTRL+O TO START AGAIN";
  return {};
}

// Sets handled for each sign-in message, stale ones included, so an empty command does not mean
// the message was passed over. It is false only for other message types.
tui::Cmd AccountManager::handleOAuthResult(const tui::Msg& msg, bool& handled) {
  handled = true;
  if (const auto* r = msg.as<GoogleBrowserReadyMsg>()) return googleBrowserReady(*r);
  auto current = [&](uint64_t attempt) { return oauthActive && attempt == oauthAttempt; };
  if (const auto* r = msg.as<GoogleSignInExpiredMsg>()) {
    if (!current(r->attempt)) return {};
    cancelOAuth();
    statusMsg = "SIGN-IN TIMED OUT — PRESS CTRL+O TO TRY AGAIN";
    focusField(amFieldSignIn);
    return {};
  }
  if (const auto* r = msg.as<DeviceCodeMsg>()) {
    // The provider may have been changed in the form while the request was under way.
    if (!current(r->attempt) || provider != "Outlook") return {};
    // If no device code can be had, the sign-in goes on as a pasted-code flow under a new attempt
    // number, and the error is not shown.
    if (r->Err) return startAuthCodeFlow();
    busyMsg = fmt::format("GO TO {} AND ENTER CODE {} (ESC CANCELS)", r->VerificationURL, r->UserCode);
    Context ctx = oauthCtx;
    // Polling continues the same attempt, so it keeps the number and the context of the
    // device-code request.
    uint64_t attempt = oauthAttempt;
    auto poll = services.pollMSDeviceToken;
    return [ctx, attempt, poll, id = oauthClientID(), da = r->da, ep = services.oauthEndpoints] {
      OAuth2DoneMsg out;
      out.attempt = attempt;
      auto tok = poll(ctx, id, da, ep);
      if (tok) out.RefreshToken = tok->RefreshToken;
      else out.Err = tok.error();
      return tui::Msg(out);
    };
  }
  if (const auto* r = msg.as<OAuth2DoneMsg>()) {
    if (!current(r->attempt)) return {};
    // A failed Microsoft code leaves the flow open, so another one can be pasted. Google failures,
    // and device-code failures, where no pasted code is awaited, end the attempt below.
    if (r->Err && oauthAwaitingCode && provider != "Gmail") {
      busy = false;
      busyMsg.clear();
      statusMsg = "SIGN-IN FAILED: " + r->Err->text();
      focusField(amFieldCode);
      return {};
    }
    // Success also goes through here, to release the context and the flow. The status and focus
    // are set afterwards.
    cancelOAuth();
    if (r->Err) {
      statusMsg = provider == "Gmail" ? googleSignInError(*r->Err) : "SIGN-IN FAILED: " + r->Err->text();
      focusField(amFieldSignIn);
      return {};
    }
    // An approval without a refresh token counts as a failure, since that token is all the form
    // keeps from a sign-in.
    if (r->RefreshToken.empty()) {
      statusMsg = "SIGN-IN FAILED: NO REFRESH TOKEN RETURNED — PRESS CTRL+O TO APPROVE AGAIN";
      focusField(amFieldSignIn);
      return {};
    }
    oauthSignedIn = true;
    oauthRefreshToken = r->RefreshToken;
    // Drops what the cache holds for this session, so that a token from an earlier sign-in is not
    // used in place of the new link.
    forgetOAuthToken(services, provider, buildCfg().SessionKey());
    statusMsg = "SIGNED IN: " + ToUpperASCII(oauthVendor()) + " ACCOUNT LINKED";
    focusField(amFieldFrom);
    return {};
  }
  handled = false;
  return {};
}

}  // namespace lp::ui
