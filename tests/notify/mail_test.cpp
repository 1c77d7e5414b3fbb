// Mail over real SMTP to a fake server on 127.0.0.1: the conversation, STARTTLS with a checked
// certificate, AUTH PLAIN, the message as it crossed the wire, and the refusal to send a login in
// the clear to a server that is not on this machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "notify/internal/wire.h"
#include "notify/notify.h"
#include "notify/smtp_fake.h"
#include "testutil.h"

namespace korvo::notify {
namespace {

using internal::MailOptions;
using internal::SendMail;
using korvo::testing::SmtpFake;
using korvo::testing::TempTree;
using korvo::testing::TestCert;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A name that is not local and resolves nowhere (.invalid never does). It is only ever used with
// a connect-to entry that brings it to 127.0.0.1, so it is never looked up and no traffic
// leaves the machine.
constexpr char kFarHost[] = "smtp.korvo.invalid";

// "\0ops@example.test\0s3cret pass" in base64.
constexpr char kAuthLine[] = "AUTH PLAIN AG9wc0BleGFtcGxlLnRlc3QAczNjcmV0IHBhc3M=";

class MailTest : public ::testing::Test {
 protected:
  // The port comes straight from the fake as a string; the user and password must stay in step
  // with kAuthLine, or the exact conversation checks fail.
  Config Cfg(const std::string& host, const SmtpFake& srv) const {
    Config cfg;
    cfg.smtp_host = host;
    cfg.smtp_port = srv.Port();
    cfg.smtp_user = "ops@example.test";
    cfg.smtp_pass = "s3cret pass";
    cfg.email_to = "team@example.test";
    return cfg;
  }

  MailOptions Opts(const std::string& ca_file = "") const {
    MailOptions o;
    o.ca_file = ca_file;
    o.limit = std::chrono::seconds(10);
    return o;
  }

  MailOptions FarOpts(const SmtpFake& srv, const std::string& ca_file = "") const {
    MailOptions o = Opts(ca_file);
    o.connect_to = {std::string(kFarHost) + ":" + srv.Port() + ":127.0.0.1:" + srv.Port()};
    return o;
  }

  // Drops the TLS flag so that the whole command sequence can be compared exactly.
  static std::vector<std::string> Texts(const SmtpFake& srv) {
    std::vector<std::string> out;
    for (const auto& l : srv.Lines()) out.push_back(l.text);
    return out;
  }

  // rfind(verb, 0) == 0 is a prefix test, so "AUTH" matches the whole "AUTH PLAIN ..." line; this
  // returns true only for such a line received outside TLS.
  static bool AnyClear(const SmtpFake& srv, const std::string& verb) {
    for (const auto& l : srv.Lines()) {
      if (l.text.rfind(verb, 0) == 0 && !l.tls) return true;
    }
    return false;
  }

  static bool Any(const SmtpFake& srv, const std::string& verb) {
    for (const auto& l : srv.Lines()) {
      if (l.text.rfind(verb, 0) == 0) return true;
    }
    return false;
  }

  TempTree tree_;
  TestCert cert_ = TestCert::Make(std::string("DNS:localhost,IP:127.0.0.1,DNS:") + kFarHost);
  std::string ca_ = tree_.Write("ca.pem", cert_.cert_pem);
};

// Counts are by literal only: "localhost" in any letter case, any dotted 127.x.y.z quad, and ::1
// in any spelling, with or without brackets. Suffix or prefix look-alikes, the shortened 127.1,
// v4-mapped loopback, unspecified addresses, an unbalanced bracket and the empty string do not
// count.
TEST(MailLocalHost, OnlyLocalhostAndLoopbackLiteralsCount) {
  for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.255.3.4", "::1", "[::1]", "0:0:0:0:0:0:0:1"}) {
    EXPECT_TRUE(internal::IsLocalHost(host)) << host;
  }
  for (const char* host : {"mail.example.com", "localhost.example.com", "my-localhost", "128.0.0.1", "10.0.0.1",
                           "0.0.0.0", "127.1", "::ffff:127.0.0.1", "::", "[::1", ""}) {
    EXPECT_FALSE(internal::IsLocalHost(host)) << host;
  }
}

TEST_F(MailTest, LocalServerWithoutTlsGetsLoginAndMessageAsWritten) {
  // A fake without a certificate offers no STARTTLS, and because the host is local, the login
  // still goes out in the clear.
  SmtpFake srv(SmtpFake::Setup{});
  Config cfg = Cfg("127.0.0.1", srv);
  // A bare line feed goes out as CR LF; a line that begins with a dot is stuffed on the wire.
  ASSERT_TRUE(SendMail(cfg, "korvo ‼ 1 serious change(s)", "first\n.dotted\r\nهبطت", Opts()).ok());

  EXPECT_THAT(Texts(srv), ElementsAre("EHLO localhost", kAuthLine, "MAIL FROM:<ops@example.test>",
                                      "RCPT TO:<team@example.test>", "DATA", "QUIT"));
  // With email_from empty, the From header falls back to the login. The subject is sent as raw
  // UTF-8, and the last body line gains a CR LF although the body had none.
  EXPECT_EQ(srv.Data(),
            "From: ops@example.test\r\n"
            "To: team@example.test\r\n"
            "Subject: korvo ‼ 1 serious change(s)\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "\r\n"
            "first\r\n"
            "..dotted\r\n"
            "هبطت\r\n");
}

// For local and far hosts alike, STARTTLS is taken when offered and EHLO is sent again afterwards.
// The login and envelope travel only inside TLS. The far case trusts the certificate through ca_
// together with the connect-to mapping.
TEST_F(MailTest, StartTlsWhenOfferedThenLoginAndMessageOverTls) {
  struct Case {
    const char* name;
    std::string host;
    bool far;
  };
  for (const Case& c : {Case{"localhost", "localhost", false}, Case{"loopback address", "127.0.0.1", false},
                        Case{"not local", kFarHost, true}}) {
    SCOPED_TRACE(c.name);
    SmtpFake srv({.cert = &cert_});
    Config cfg = Cfg(c.host, srv);
    cfg.email_from = "korvo@example.test";  // the sender when set, not the login
    base::Status st = SendMail(cfg, "s", "b", c.far ? FarOpts(srv, ca_) : Opts(ca_));
    ASSERT_TRUE(st.ok()) << st.error().message();

    EXPECT_THAT(Texts(srv), ElementsAre("EHLO localhost", "STARTTLS", "EHLO localhost", kAuthLine,
                                        "MAIL FROM:<korvo@example.test>", "RCPT TO:<team@example.test>", "DATA",
                                        "QUIT"));
    EXPECT_FALSE(AnyClear(srv, "AUTH"));
    EXPECT_FALSE(AnyClear(srv, "MAIL"));
    EXPECT_THAT(srv.Data(), HasSubstr("From: korvo@example.test\r\nTo: team@example.test\r\nSubject: s\r\n"));
  }
}

// Each case fails after one connection and before any AUTH or MAIL. A far server without STARTTLS
// is refused, a self-signed certificate with no CA file is refused, and a trusted certificate
// issued for another name is refused.
TEST_F(MailTest, NothingLeavesWhenTheServerCannotBeTrusted) {
  TestCert other_name = TestCert::Make("DNS:mail.other.invalid");
  std::string other_ca = tree_.Write("other.pem", other_name.cert_pem);
  struct Case {
    const char* name;
    const TestCert* server_cert;
    std::string host;
    bool far;
    std::string ca_file;
    std::string error;
  };
  const std::string refused =
      "smtp: the server does not offer TLS (STARTTLS); the login is only sent over TLS to a server that is not on "
      "this machine, so nothing was sent";
  const std::string untrusted = "smtp: the server's TLS certificate is not trusted for its host name; nothing was sent";
  for (const Case& c : {
           Case{"no TLS offered by a server elsewhere", nullptr, kFarHost, true, "", refused},
           Case{"self-signed certificate not trusted", &cert_, "localhost", false, "", untrusted},
           Case{"trusted certificate for another name", &other_name, "localhost", false, other_ca, untrusted},
       }) {
    SCOPED_TRACE(c.name);
    SmtpFake srv({.cert = c.server_cert});
    Config cfg = Cfg(c.host, srv);
    base::Status st = SendMail(cfg, "s", "b", c.far ? FarOpts(srv, c.ca_file) : Opts(c.ca_file));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), c.error);
    EXPECT_EQ(srv.Connections(), 1);  // the server was reached, and then told nothing
    EXPECT_FALSE(Any(srv, "AUTH"));
    EXPECT_FALSE(Any(srv, "MAIL"));
    EXPECT_EQ(srv.Data(), "");
  }
}

// The login runs even with an empty user and password, and with no sender set, MAIL FROM falls
// back to the empty user, giving an empty path.
TEST_F(MailTest, LoginIsAttemptedEvenWithAnEmptyUser) {
  SmtpFake srv(SmtpFake::Setup{});
  Config cfg = Cfg("127.0.0.1", srv);
  cfg.smtp_user = "";
  cfg.smtp_pass = "";
  cfg.email_from = "";
  ASSERT_TRUE(SendMail(cfg, "s", "b", Opts()).ok());
  // "\0\0": empty user and password; the sender falls back to the empty user.
  EXPECT_THAT(Texts(srv), ElementsAre("EHLO localhost", "AUTH PLAIN AAA=", "MAIL FROM:<>",
                                      "RCPT TO:<team@example.test>", "DATA", "QUIT"));
}

// The denying fake answers 535 to the login, and the silent fake never answers, so the 400 ms
// limit ends that case. Bad port and host values are rejected with their own messages. Only the
// password's absence from each message is checked.
TEST_F(MailTest, FailuresNameTheirCauseAndNeverTheServerOrPassword) {
  SmtpFake denying({.accept_login = false});
  SmtpFake silent({.silent = true});
  struct Case {
    const char* name;
    Config cfg;
    MailOptions opts;
    std::string error;
  };
  MailOptions quick = Opts();
  quick.limit = std::chrono::milliseconds(400);
  Config closed = Cfg("127.0.0.1", denying);
  closed.smtp_port = SmtpFake::ClosedPort();
  Config bad_port = Cfg("127.0.0.1", denying);
  bad_port.smtp_port = "25@evil.example";
  Config bad_host = Cfg("127.0.0.1@evil.example", denying);
  for (const Case& c : {
           Case{"login refused", Cfg("127.0.0.1", denying), Opts(), "smtp: login denied (server answered 535)"},
           Case{"closed port", closed, Opts(), "smtp: Couldn't connect to server"},
           Case{"time-out", Cfg("127.0.0.1", silent), quick, "smtp: Timeout was reached"},
           Case{"port that is not a number", bad_port, Opts(), "smtp: smtp_port is not a port number"},
           Case{"host with a user part", bad_host, Opts(), "smtp: smtp_host is not a host name or address"},
       }) {
    SCOPED_TRACE(c.name);
    base::Status st = SendMail(c.cfg, "s", "b", c.opts);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), c.error);
    EXPECT_THAT(st.error().message(), Not(HasSubstr("s3cret")));
  }
  // The denying fake is shared by several cases, and none of them may get as far as MAIL.
  EXPECT_FALSE(Any(denying, "MAIL"));
}

// The CA file is read before connecting, so a missing file fails with zero connections, and the
// message names the environment variable that supplies it.
TEST_F(MailTest, UnreadableCaFileIsAnErrorBeforeAnyConnection) {
  SmtpFake srv({.cert = &cert_});
  base::Status st = SendMail(Cfg("localhost", srv), "s", "b", Opts(tree_.Path("missing.pem")));
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().message(), HasSubstr("smtp: cannot read the CA file of KORVO_SMTP_CA_FILE"));
  EXPECT_EQ(srv.Connections(), 0);
}

}  // namespace
}  // namespace korvo::notify
