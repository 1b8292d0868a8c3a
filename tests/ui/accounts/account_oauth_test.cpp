// OAuth sign-in from the account form against stand-in token and device
// endpoints on a loopback HTTPS server: the pasted Microsoft code (a wrong
// one keeps the row open), the device code with a cancel that makes the
// late answer stale, and the Google browser flow with a browser that fails
// to start, a refused paste and the redirect that finally arrives.
#include <gtest/gtest.h>

#include <atomic>

#include "auth/oauth_signin.h"
#include "auth/token_refresh.h"
#include "http/http.h"
#include "model_support.h"
#include "support/http_server.h"
#include "ui/accounts/account_manager.h"
#include "ui/model/keymap.h"
#include "support/status.h"

namespace lp::ui {
namespace {

using lp::test::HttpRequest;
using lp::test::HttpResponder;

// Each test plays the event loop by hand: send() passes one message to Update() and keeps the
// returned manager and command, and deliver() runs that command and feeds its messages back.
// Between those steps a test can inspect the form while a request is still outstanding.
struct OAuthForm : ::testing::Test {
  std::unique_ptr<lp::test::HttpServer> srv;
  // Number of device-grant polls still to be answered with authorization_pending. It is atomic
  // because the test sets it while handle() changes it from the server's callback.
  std::atomic<int> pendingPolls{0};
  AccountManager am = NewAccountManager(nullptr);
  tui::Cmd last;

  void SetUp() override {
    const auto& ca = lp::test::SharedTestCA();
    srv = std::make_unique<lp::test::HttpServer>([this](const HttpRequest& r, HttpResponder& w) { handle(r, w); },
                                                 lp::test::HttpServerOptions{ca.CertFile, ca.KeyFile});
    // The URLs exist only once the server is up, so the endpoints are filled in after its
    // construction. ExtraCAFile lets the HTTPS client accept the certificate issued by the test
    // CA.
    auto& ep = am.services.oauthEndpoints;
    ep.GoogleTokenURL = srv->url() + "/token";
    ep.MSTokenURL = srv->url() + "/ms/token";
    ep.MSDeviceCodeURL = srv->url() + "/ms/devicecode";
    ep.ExtraCAFile = ca.CAFile;
    am.services.copyToClipboard = [](std::string_view) { return Status(Fail("no clipboard here")); };
    am.oauthCfg.MSClientID = std::string(config::kBuiltinMSClientID);
    am.oauthCfg.GoogleClientID = "gid";
    am.oauthCfg.GoogleClientSecret = "gsecret";
    am.oauthBrowser = "false";  // a browser that exits with failure at once
    am.mode = amModeAdd;
    // The reset comes before the config id and the focus are set, so it cannot undo them.
    am.resetForm();
    am.editConfigID = "cfg-1";
    am.focusField(amFieldLogin);
  }
  void TearDown() override {
    // The handler captures this, and srv is declared first, so by default it would be destroyed
    // after the members handle() uses. Resetting it here ends the server while they still exist.
    srv.reset();
  }
  void handle(const HttpRequest& req, HttpResponder& w) {
    const lp::test::HttpHeaderList json{{"Content-Type", "application/json"}};
    if (req.Path == "/ms/devicecode") {
      return w.Reply(200,
                     R"({"device_code":"dev-1","user_code":"ABCD-EFGH","verification_uri":"https://microsoft.example/devicelogin","expires_in":60,"interval":1})",
                     json);
    }
    // Google and Microsoft share one token reply; the grant type decides which check applies. A
    // device grant is judged by pendingPolls, while any other grant must carry the code
    // "good-code".
    if (req.Path == "/token" || req.Path == "/ms/token") {
      std::string grant = HttpRequest::Field(req.Body, "grant_type");
      if (grant == "urn:ietf:params:oauth:grant-type:device_code") {
        // The post-decrement compares the old value: with 1, the first poll sees 1 and is told to
        // wait, the second sees 0 and gets the token. The counter then drops to -1, so a test must
        // assign it afresh.
        if (pendingPolls-- > 0) return w.Reply(400, R"({"error":"authorization_pending"})", json);
      } else if (HttpRequest::Field(req.Body, "code") != "good-code") {
        return w.Reply(400, R"({"error":"invalid_grant","error_description":"bad code"})", json);
      }
      return w.Reply(200, R"({"access_token":"at-1","token_type":"Bearer","refresh_token":"rt-1","expires_in":3600})",
                     json);
    }
    w.Reply(404, "not found");
  }

  // Every message overwrites last, even one that yields no command, so a command needed later must
  // be copied out first.
  void send(const tui::Msg& msg) {
    auto r = am.Update(msg, defaultKeyMap());
    am = r.manager;
    last = r.cmd;
  }
  void key(const std::string& name) { send(tui::KeyFromName(name)); }
  // Runs the last command and hands its messages to the form.
  void deliver() {
    // The command is moved out first because send() replaces last inside the loop. Afterwards last
    // holds the follow-up command of the final message.
    tui::Cmd c = std::move(last);
    for (const auto& m : test::Fixture::Run(c)) send(m);
  }
  void paste(const std::string& text) { send(tui::RunesKey(text)); }
};

TEST_F(OAuthForm, PastedMicrosoftCodeLinksTheAccount) {
  am.setProvider("Outlook");
  am.userInput.SetValue("me@outlook.example");
  am.focusField(amFieldSignIn);
  key("enter");
  EXPECT_TRUE(am.oauthAwaitingCode);
  EXPECT_EQ(am.focusedField, amFieldCode);
  EXPECT_EQ(am.statusMsg, "SIGN-IN URL SHOWN BELOW — SEE THE STEPS");
  EXPECT_FALSE(am.oauthFlowURL.empty());
  // With the code row still empty, Enter is refused on the spot and no exchange starts.
  key("enter");
  EXPECT_EQ(am.statusMsg, "PASTE THE CODE OR REDIRECT URL FROM THE BROWSER FIRST");
  // The endpoint compares the bare code, so the form has to extract it from the pasted URL.
  paste("https://localhost/?code=wrong-code");
  key("enter");
  EXPECT_EQ(am.busyMsg, "EXCHANGING SIGN-IN CODE...");
  deliver();
  EXPECT_TRUE(am.statusMsg.starts_with("SIGN-IN FAILED: ")) << am.statusMsg;
  EXPECT_TRUE(am.oauthAwaitingCode);  // another paste may follow
  EXPECT_EQ(am.focusedField, amFieldCode);
  // Clears the rejected URL, which would otherwise remain in the row alongside the next paste.
  key("ctrl+u");
  paste("https://localhost/?code=good-code");
  key("enter");
  deliver();
  EXPECT_EQ(am.statusMsg, "SIGNED IN: MICROSOFT ACCOUNT LINKED");
  EXPECT_EQ(am.focusedField, amFieldFrom);
  config::AccountConfig c = am.buildCfg();
  EXPECT_EQ(c.AuthMethod, "oauth2");
  EXPECT_EQ(c.RefreshToken, "rt-1");
  EXPECT_EQ(c.Password, "");
  EXPECT_EQ(c.ClientID, am.oauthCfg.MSClientID);
}

TEST_F(OAuthForm, DeviceCodeAndACancelThatMakesTheAnswerStale) {
  am.oauthCfg.MSClientID = "custom-ms-app";
  am.setProvider("Outlook");
  am.focusField(amFieldSignIn);
  key("ctrl+o");
  EXPECT_EQ(am.busyMsg, "REQUESTING SIGN-IN CODE...");
  deliver();
  EXPECT_EQ(am.busyMsg, "GO TO https://microsoft.example/devicelogin AND ENTER CODE ABCD-EFGH (ESC CANCELS)");
  // Copied before Esc, whose send() overwrites last, so the poll can be run after the cancel.
  tui::Cmd poll = last;
  ASSERT_TRUE(poll);
  key("esc");
  EXPECT_EQ(am.statusMsg, "SIGN-IN CANCELLED");
  EXPECT_FALSE(am.busy);
  // The poll ends with the cancelled attempt; its answer changes nothing.
  last = poll;
  deliver();
  EXPECT_EQ(am.statusMsg, "SIGN-IN CANCELLED");
  EXPECT_FALSE(am.oauthSignedIn);

  pendingPolls = 1;
  key("ctrl+o");
  // This first run fetches the device code and leaves the polling command in last; the second run
  // does the polling.
  deliver();
  deliver();  // polls once pending, then gets the token
  EXPECT_EQ(am.statusMsg, "SIGNED IN: MICROSOFT ACCOUNT LINKED");
  EXPECT_EQ(am.oauthRefreshToken, "rt-1");
}

TEST_F(OAuthForm, GoogleBrowserFlowWithAFailingBrowser) {
  am.oauthCfg.GoogleClientSecret.clear();
  am.setProvider("Gmail");
  key("ctrl+o");
  EXPECT_EQ(am.statusMsg,
            "GOOGLE SIGN-IN UNAVAILABLE IN THIS BUILD — INSTALL A CONFIGURED RELEASE OR USE APP PASSWORD");
  // Without a client secret the flow is refused up front, so there is no command to run.
  EXPECT_FALSE(last);
  am.oauthCfg.GoogleClientSecret = "gsecret";

  key("ctrl+o");
  EXPECT_EQ(am.busyMsg, "OPENING GOOGLE SIGN-IN... (ESC CANCELS)");
  deliver();  // the flow listens; the browser exits with failure
  EXPECT_EQ(am.statusMsg, "COULD NOT OPEN BROWSER — OPEN THE SIGN-IN URL BELOW");
  EXPECT_TRUE(am.oauthAwaitingCode);
  EXPECT_FALSE(am.busy);
  ASSERT_TRUE(am.oauthBrowserFlow);
  // Kept aside because the paste and Enter below replace last.
  tui::Cmd wait = last;
  ASSERT_TRUE(wait);
  // The code itself is one the token endpoint accepts, and the refusal appears before any command
  // runs, so it comes from the form's own check of the URL.
  paste("http://127.0.0.1:1/oauth/callback?state=old&code=good-code");
  key("enter");
  EXPECT_EQ(am.statusMsg, "INVALID OR EXPIRED SIGN-IN CODE — PASTE THE CURRENT REDIRECT URL OR PRESS CTRL+O");
  // The browser's own redirect still completes the sign-in.
  const auto& flow = am.oauthBrowserFlow->flow();
  http::Client client;
  // The redirect must be sent before the wait command runs, since deliver() would otherwise block
  // this thread with nobody left to send it. The timeout bounds the request if the listener never
  // answers.
  auto r = client.Do(Context::Background().WithTimeout(std::chrono::seconds(20)),
                     http::Request::Get(flow.redirectURI() + "?state=" + flow.state() + "&code=good-code"));
  ASSERT_OK(r);
  EXPECT_EQ(r->Status, 200);
  last = wait;
  deliver();
  EXPECT_EQ(am.statusMsg, "SIGNED IN: GOOGLE ACCOUNT LINKED");
  EXPECT_EQ(am.buildCfg().ClientSecret, "gsecret");
  EXPECT_EQ(am.buildCfg().RefreshToken, "rt-1");
}

TEST(OAuthText, GoogleErrorsAndTheBrowserLauncher) {
  EXPECT_EQ(googleSignInError(Error(kDeadlineExceeded)), "SIGN-IN TIMED OUT — PRESS CTRL+O TO TRY AGAIN");
  EXPECT_EQ(googleSignInError(Error(kCanceled)), "SIGN-IN CANCELLED — PRESS CTRL+O TO TRY AGAIN");
  // A recognised auth message keeps its wording: the "auth: " prefix goes, the semicolon becomes a
  // dash and the text is upper-cased. An unrecognised one such as "dial: refused" is replaced by
  // general advice.
  EXPECT_EQ(googleSignInError(Error("auth: Google access was denied; press Ctrl+O to try again")),
            "GOOGLE ACCESS WAS DENIED — PRESS CTRL+O TO TRY AGAIN");
  EXPECT_EQ(googleSignInError(Error("dial: refused")),
            "GOOGLE SIGN-IN FAILED — CHECK YOUR CONNECTION AND PRESS CTRL+O TO RETRY");
  // The standard commands false and true ignore the URL argument and differ only in exit status,
  // which is what decides the result here.
  EXPECT_FALSE(launchSignInBrowser(Context::Background(), "false", "https://x.example"));
  EXPECT_OK(launchSignInBrowser(Context::Background(), "true", "https://x.example"));
  // A browser that keeps running counts as opened.
  EXPECT_OK(launchSignInBrowser(Context::Background(), "sleep", "5"));
  EXPECT_FALSE(launchSignInBrowser(Context::Background(), "no-such-browser-here", "https://x.example"));
  // The same command succeeded above, so only the already cancelled context can make this launch
  // fail.
  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel();
  EXPECT_FALSE(launchSignInBrowser(ctx, "true", "https://x.example"));
}

}  // namespace
}  // namespace lp::ui
