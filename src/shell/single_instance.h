#pragma once
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QLocalServer;

namespace quorvel::shell {

// One running instance per user: a later launch hands its arguments and working directory to
// the running one over a local socket and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QStringList& args, const QString& cwd)>;
    SingleInstance(QString name, Handler handler);

    // True when this process became the instance; false when it handed over to another.
    bool claim(const QStringList& args);

private:
    void on_connection();
    QString name_;
    Handler handler_;
    QLocalServer* server_ = nullptr;
};

}  // namespace quorvel::shell
