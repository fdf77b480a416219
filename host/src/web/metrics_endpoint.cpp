/*
 * Runs a small HTTP server on its own thread and answers /metrics with whatever the caller's
 * function returns at that moment. Start prepares the settings, registers one handler, binds, and
 * only then starts the listening thread; Stop ends the listening and joins that thread. The
 * handler shares the settings object with Start, so what BindServer adds to it after the handler
 * was made still reaches the request checks.
 */
#include "web/metrics_endpoint.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "health/metric_registry.h"
#include "session/log_sink.h"
#include "web/basic_auth.h"
#include "web/http_server.h"
#include "web/request_handler.h"
#include "web/web_server.h"

namespace smdr::host::web {

MetricsEndpoint::MetricsEndpoint() = default;

MetricsEndpoint::~MetricsEndpoint() { Stop(); }

bool MetricsEndpoint::Start(const ListenRules& rules, std::function<std::string()> text, std::string& error) {
  auto settings = std::make_shared<SiteSettings>();
  if (!rules.passwordFile.empty() && !ReadPasswordFile(rules.passwordFile, settings->password, error)) return false;
  server_ = MakeServer(rules, error);
  if (server_ == nullptr) return false;
  server_->set_payload_max_length(4096);
  server_->set_read_timeout(10, 0);
  server_->set_write_timeout(10, 0);
  server_->set_keep_alive_timeout(5);
  // Two workers, so `text` may be running on both at once and must bear that. The server takes
  // ownership of the pool.
  server_->new_task_queue = [] { return new httplib::ThreadPool(2); };
  auto handle = [settings, text = std::move(text)](const httplib::Request& from, httplib::Response& to) {
    const Request request = RequestOf(from);
    Response answer;
    // The refusal is checked before the path, so a refused request does not learn which paths
    // exist.
    if (std::optional<Response> refusal = Refusal(*settings, request)) {
      answer = std::move(*refusal);
    } else if (request.path != "/metrics") {
      answer.status = 404;
      answer.body = "no such page: the metrics are at /metrics\n";
    } else {
      answer.headers.emplace_back("Content-Type", health::kMetricsContentType);
      // httplib sends HEAD to the Get handlers too; the figures are not gathered for it.
      if (request.method != "HEAD") answer.body = text();
    }
    AddSecurityHeaders(answer);
    std::mutex unused;
    Answer(std::move(answer), to, unused);
  };
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  const BoundAddress bound = BindServer(*server_, rules, *settings);
  if (bound.port <= 0) {
    error = "cannot serve the metrics on " + rules.listen + " (the port is taken, or the address is not this machine's)";
    server_.reset();
    return false;
  }
  const bool secure = !rules.tlsCert.empty();
  if (!IsLoopbackHost(bound.shown) && !secure) {
    Log().Host(LogLevel::kWarning, "the metrics are served as plain HTTP to other machines (--metrics-insecure-http): "
                                   "the password and the figures cross the network readable");
  }
  Log().Host(LogLevel::kInfo, std::string("metrics on ") + (secure ? "https" : "http") + "://" + bound.shown + ":" +
                                  std::to_string(bound.port) + "/metrics" +
                                  (settings->password.empty() ? "" : " (password)"));
  httplib::Server* server = server_.get();
  // Shared, since the thread still writes the flag after Start has returned. It also ends the wait
  // below if listening stops before the server was ever seen running.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([server, finished] {
    server->listen_after_bind();
    *finished = true;
  });
  // A Stop right after would find nothing to stop.
  while (!server->is_running() && !*finished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void MetricsEndpoint::Stop() {
  // Makes Stop harmless before Start, after a failed Start and when called twice: in each case
  // there is no joinable thread.
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

}  // namespace smdr::host::web
