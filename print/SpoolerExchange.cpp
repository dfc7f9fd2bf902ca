// The time-limited exchange with the spooler (see the header).

#include "print/SpoolerExchange.h"

#include <vector>

namespace spooler {

QPageLayout A4Portrait()
{
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

QString SpoolerDetail()
{
    // CUPS keeps its last error per thread and the next CUPS call may replace it, so this, and
    // NoSpooler which calls it, belongs right after the call that failed.
    const QString detail = QString::fromUtf8(cupsLastErrorString());
    return detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(detail);
}

QString SpoolerName()
{
    const QString server = QString::fromUtf8(cupsServer());
    // A server name that starts with a slash is a local socket's path, where a port would mean
    // nothing.
    return server.startsWith(u'/') ? server : QStringLiteral("%1:%2").arg(server).arg(ippPort());
}

EPrinter NoSpooler()
{
    return EPrinter(QStringLiteral("印刷の管理サービス (CUPS) に接続できません。プリンターの設定を確認してください%1")
                        .arg(SpoolerDetail()),
                    EPrinter::Kind::NoSpooler, SpoolerName());
}

HttpPtr Connect(double answerSeconds)
{
    HttpPtr http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectMilliseconds,
                              nullptr));
    if (!http) throw NoSpooler();
    // With no callback there is nothing to prolong a wait: once answerSeconds pass without data,
    // the read fails.
    httpSetTimeout(http.get(), answerSeconds, nullptr, nullptr);
    return http;
}

IppPtr Ask(http_t* http, IppPtr request, std::chrono::milliseconds limit)
{
    IppPtr answer;
    {
        // The inner scope ends the watch, joining its thread, before the answer is looked at, so a
        // late shutdown cannot hit the next request on the same connection.
        const Deadline deadline(http, limit);
        answer.reset(cupsDoRequest(http, request.release(), "/")); // takes the request
    }
    // Only a missing answer raises here; one that carries an IPP error status goes back to the
    // caller, who has to check it.
    if (!answer) {
        throw EPrinter(QStringLiteral("印刷の管理サービス (CUPS) から応答がありません"), EPrinter::Kind::NoSpooler,
                       SpoolerName());
    }
    return answer;
}

void WantAttributes(ipp_t* request, std::initializer_list<const char*> names)
{
    const std::vector<const char*> wanted(names);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", int(wanted.size()), nullptr,
                  wanted.data());
}

std::optional<IppPtr> QueueAttributes(http_t* http, const QString& queue, std::initializer_list<const char*> names)
{
    // An lpoptions instance ("queue/instance") prints on its queue.
    const QByteArray name = queue.section(u'/', 0, 0).toUtf8();
    char uri[HTTP_MAX_URI];
    // The path names the queue, percent-encoded where needed: "Photo/draft" asks for
    // /printers/Photo. Which spooler is asked depends on http, not on the "localhost" written
    // here.
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                     name.constData());
    IppPtr request(ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES));
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    WantAttributes(request.get(), names);
    IppPtr answer = Ask(http, std::move(request));
    const ipp_status_t status = ippGetStatusCode(answer.get());
    // Tested first because not-found also lies above the last success status, and the next line
    // would report it as an unreachable spooler.
    if (status == IPP_STATUS_ERROR_NOT_FOUND) return std::nullopt;
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE) throw NoSpooler();
    return answer;
}

} // namespace spooler

using namespace spooler;

void SpoolerConnectionClose::operator()(_http_s* http) const
{
    httpClose(http);
}

SpoolerConnection ConnectToSpooler()
{
    return Connect(kAnswerSeconds);
}

EPrinter QueueNotFound(const QString& queue)
{
    return EPrinter(QStringLiteral("プリンター「%1」が見つかりません。プリンター設定で選び直してください").arg(queue),
                    EPrinter::Kind::QueueNotFound, queue);
}
