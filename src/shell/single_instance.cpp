#include "shell/single_instance.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>

namespace quorvel::shell {

SingleInstance::SingleInstance(QString name, Handler handler) : name_(std::move(name)), handler_(std::move(handler)) {}

bool SingleInstance::claim(const QStringList& args) {
    QLocalSocket probe;
    probe.connectToServer(name_);
    if (probe.waitForConnected(500)) {
        QJsonObject message{{"args", QJsonArray::fromStringList(args)}, {"cwd", QDir::currentPath()}};
        probe.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
        probe.waitForBytesWritten(2000);
        probe.disconnectFromServer();
        if (probe.state() != QLocalSocket::UnconnectedState) probe.waitForDisconnected(1000);
        return false;
    }
    // Nobody answered: a socket left behind by a crashed instance may be removed now.
    QLocalServer::removeServer(name_);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::on_connection);
    server_->listen(name_);
    return true;
}

void SingleInstance::on_connection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto read = [this, socket] {
            if (!socket->canReadLine()) return;
            QJsonObject message = QJsonDocument::fromJson(socket->readLine()).object();
            QStringList args;
            for (const auto& v : message.value("args").toArray()) args << v.toString();
            handler_(args, message.value("cwd").toString());
            socket->disconnectFromServer();
        };
        connect(socket, &QLocalSocket::readyRead, this, read);
        read();
    }
}

}  // namespace quorvel::shell
