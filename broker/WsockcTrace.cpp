/*
 * Turns each line, taken as Latin-1 bytes, into an unquoted info message of Qt's logging.
 */
#include "WsockcTrace.h"

#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(TransportCategory, "orvel.transport", QtWarningMsg)

} // namespace

void TransportTrace(const std::string& line) {
    qCInfo(TransportCategory).noquote() << QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
}
