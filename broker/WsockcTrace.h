// The transport's trace: the logging category "orvel.transport", off by default (turn it on with
// QT_LOGGING_RULES="orvel.transport.info=true"). It never carries a request's or a reply's bytes.
#pragma once
#include <string>

void TransportTrace(const std::string& line);
