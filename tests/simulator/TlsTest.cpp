// https with the test CA the simulator writes at start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>

#include "SimTestSupport.h"

using namespace simtest;

namespace {

std::filesystem::path freshDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kov-sim-certs-XXXXXX").string();
  const char* made = mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  return made ? std::filesystem::path(made) : std::filesystem::path();
}

std::string firstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

}  // namespace

TEST(SimTls, ClientTrustingTheWrittenCaConnectsOthersFail) {
  const std::filesystem::path dir = freshDirectory();
  kovsim::SimConfig config = fastConfig();
  config.tls = true;
  config.certDir = (dir / "certs").string();  // created when missing
  {
    RunningSimulator sim(config);
    EXPECT_EQ(sim.server().url(), "https://127.0.0.1:" + std::to_string(sim.port()) + "/wqmi3/pos.aspx");
    const auto& files = sim.server().certificates();
    ASSERT_TRUE(files);
    EXPECT_EQ(files->caCertificate, (dir / "certs" / "ca.pem").string());
    EXPECT_EQ(firstLine(files->caCertificate), "-----BEGIN CERTIFICATE-----");
    EXPECT_EQ(firstLine(files->serverKey), "-----BEGIN PRIVATE KEY-----");
    struct stat keyInfo {};
    ASSERT_EQ(stat(files->serverKey.c_str(), &keyInfo), 0);
    EXPECT_EQ(keyInfo.st_mode & 0777, 0600u);

    for (const char* host : {"127.0.0.1", "localhost"}) {
      httplib::SSLClient trusting(host, sim.port());
      trusting.set_ca_cert_path(files->caCertificate.c_str());
      trusting.enable_server_certificate_verification(true);
      const auto answer = trusting.Post(kovsim::SimServer::kEndpointPath,
                                        transactionRequest(std::string("T-tls-") + host, host), "text/xml");
      ASSERT_TRUE(answer) << host << ": " << httplib::to_string(answer.error());
      EXPECT_EQ(at(parse(answer->body), "Scr/DL1"), "PRESENT/INSERT CARD");
    }
    EXPECT_FALSE(sim.post(*sim.client(), statusRequest("T-tls-127.0.0.1", "127.0.0.1")));  // no plain http

    // A dropped TLS connection ends without an answer and leaves the server serving.
    httplib::SSLClient dropped("127.0.0.1", sim.port());
    dropped.set_ca_cert_path(files->caCertificate.c_str());
    EXPECT_FALSE(dropped.Post(kovsim::SimServer::kEndpointPath, transactionRequest("T-tls-drop", "ST-DROP", "sim:drop"),
                              "text/xml"));
    httplib::SSLClient after("127.0.0.1", sim.port());
    after.set_ca_cert_path(files->caCertificate.c_str());
    EXPECT_TRUE(after.Get("/_sim/stats"));

    httplib::SSLClient untrusting("127.0.0.1", sim.port());
    untrusting.enable_server_certificate_verification(true);
    const auto refused = untrusting.Post(kovsim::SimServer::kEndpointPath, statusRequest("T-tls"), "text/xml");
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.error(), httplib::Error::SSLServerVerification);
  }
  std::filesystem::remove_all(dir);
}
