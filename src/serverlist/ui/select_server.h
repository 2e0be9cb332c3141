#pragma once
// SelectServer: the server and port to connect to, from the stored server
// list. Both lists empty: the default entry (server_list.h) is written to the
// machine list, when that can be written, and offered. One entry: returned
// at once. More: the "Connect To" dialog (TrpcConfig) lets the user choose.
//
// Returns 1 when a server was chosen (`server` and `port` then hold its host
// and port texts) or 2 when the user cancelled (both left untouched).

#include <QString>

class QWidget;

namespace quillet {

int SelectServer(QString& server, QString& port, QWidget* owner = nullptr);

}  // namespace quillet
