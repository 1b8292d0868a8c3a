// The system resolver against a dnsmasq on a loopback port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "autodiscover/autodiscover.h"
#include "base/process.h"
#include "support/status.h"

using lp::test::FailsWith;

namespace lp::autodiscover {
namespace {

// Gets a free UDP port by binding to port 0, where the kernel picks one, and reading the choice
// back with getsockname. The socket is closed before returning so that the caller can bind the
// same port itself.
int FreeUDPPort() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Keeps a dnsmasq process running for the lifetime of the object. RunCommand blocks until the
// program ends, so it sits on its own thread, and the constructor returns once the server answers
// or its tries run out.
class Dnsmasq {
 public:
  Dnsmasq() : port_(FreeUDPPort()) {
    auto path = LookPath("dnsmasq");
    if (!path) path = std::string("/usr/sbin/dnsmasq");
    // The 60 s limit ends the process even if nobody cancels; the destructor normally does so much
    // earlier.
    auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::seconds(60)).WithCancel();
    cancel_ = cancel;
    // The less preferred records (20) are given before the preferred ones (10), so the order the
    // test expects is not the order of the arguments. With --local, dnsmasq answers for
    // example.test itself and forwards nothing, which makes an unknown name there a plain "not
    // found".
    std::vector<std::string> argv = {*path, "--no-daemon", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                                     "--bind-interfaces", "--listen-address=127.0.0.1", "--port=" + std::to_string(port_),
                                     "--local=/example.test/", "--user=" + std::string(::getuid() == 0 ? "root" : ""),
                                     "--srv-host=_imaps._tcp.example.test,imap2.example.test,993,20,0",
                                     "--srv-host=_imaps._tcp.example.test,imap1.example.test,993,10,0",
                                     "--srv-host=_submission._tcp.example.test,.",
                                     "--mx-host=example.test,mx2.example.test,20",
                                     "--mx-host=example.test,mx1.example.test,10"};
    // Index 9 is the --user option, which is empty unless running as root. An argument inserted
    // before it shifts this index.
    if (::getuid() != 0) argv.erase(argv.begin() + 9);
    thread_ = std::thread([ctx, argv] { (void)RunCommand(ctx, argv); });
    // Wait until it answers.
    auto r = NewSystemResolver(server());
    // Makes up to 100 tries, 50 ms apart, each limited to 1 s. Running out of tries is not
    // reported here; the look-ups in the test fail instead.
    for (int i = 0; i < 100; ++i) {
      if (r->ResolveMX(Context::Background().WithTimeout(std::chrono::seconds(1)), "example.test")) break;
      ::usleep(50000);
    }
  }
  // The cancel must come first: join waits for RunCommand, which would otherwise last until the 60
  // s limit.
  ~Dnsmasq() {
    cancel_();
    thread_.join();
  }
  std::string server() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int port_;
  Context::CancelFunc cancel_;
  std::thread thread_;
};

TEST(SystemResolver, RecordsInOrderAndNotFound) {
  Dnsmasq dns;
  auto r = NewSystemResolver(dns.server());
  auto ctx = Context::Background().WithTimeout(std::chrono::seconds(10));
  auto mx = r->ResolveMX(ctx, "example.test");
  ASSERT_OK(mx);
  ASSERT_EQ(mx->size(), 2u);
  EXPECT_EQ((*mx)[0].Host, "mx1.example.test.");
  EXPECT_EQ((*mx)[1].Pref, 20);
  auto srv = r->ResolveSRV(ctx, "imaps", "tcp", "example.test");
  ASSERT_OK(srv);
  ASSERT_EQ(srv->size(), 2u);
  EXPECT_EQ((*srv)[0].Target, "imap1.example.test.");
  EXPECT_EQ((*srv)[0].Port, 993);
  auto none = r->ResolveMX(ctx, "missing.example.test");
  ASSERT_THAT(none, FailsWith(kNotFound));
}

// A name server that reads every query and never answers.
class SilentServer {
 public:
  // The socket is bound but never read, so queries queue in the kernel. The client gets neither a
  // reply nor the "port unreachable" error that a closed port would cause.
  SilentServer() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  std::string server() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
};

TEST(SystemResolver, SilentServerHoldsNoLongerThanTheCancel) {
  SilentServer silent;
  auto r = NewSystemResolver(silent.server());
  auto [ctx, cancel] = Context::Background().WithCancel();
  std::thread canceller([cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto srv = r->ResolveSRV(ctx, "imaps", "tcp", "example.test");
  auto waited = std::chrono::steady_clock::now() - start;
  // Joined before the first ASSERT, which returns from the test on failure; destroying a thread
  // that is still joinable terminates the program.
  canceller.join();
  ASSERT_THAT(srv, FailsWith(kCanceled));
  // Without the cancel the look-up waits out its 5 s try.
  EXPECT_LT(waited, std::chrono::seconds(3));
}

TEST(SystemResolver, BadNameServerAddressIsAnError) {
  // In turn: no port, an empty port, a port that is not a number, one above 65535, and a host that
  // is not a numeric address.
  for (const char* ns : {"127.0.0.1", "127.0.0.1:", "127.0.0.1:x53", "127.0.0.1:99999", "nowhere:53"}) {
    // NewSystemResolver returns an object even for a bad address; the error comes out of the
    // look-up.
    auto mx = NewSystemResolver(ns)->ResolveMX(Context::Background(), "example.test");
    ASSERT_FALSE(mx) << ns;
    EXPECT_EQ(mx.error().text(), "dns: bad name server address") << ns;
  }
}

}  // namespace
}  // namespace lp::autodiscover
