#include "ui/log_file.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextDocument>

QString text_line_break(const QString &system)
{
    return system == QLatin1String("windows") ? QStringLiteral("\r\n") : QStringLiteral("\n");
}

QByteArray log_file_bytes(const QTextDocument *log, const QString &line_break)
{
    if (log->isEmpty())
        return QByteArray();
    // Paragraph by paragraph rather than toPlainText, which would turn
    // non-breaking spaces into plain ones.
    QString text;
    for (QTextBlock block = log->begin(); block.isValid(); block = block.next())
        text += block.text() + line_break;
    return text.toUtf8();
}

namespace {

bool cannot_write(const QString &reason, Problem *problem)
{
    return report(problem, Problem::failure(Problem::Kind::FileError, reason, reason));
}

} // namespace

bool write_file_atomically(const QString &path, const QByteArray &bytes, Problem *problem)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return cannot_write(file.errorString(), problem);
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return cannot_write(error, problem);
    }
    if (!file.commit())
        return cannot_write(file.errorString(), problem);
    return true;
}

QString default_log_directory()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

QString save_log_with_dialog(QWidget *parent, const QTextDocument *log, const QString &directory,
                             const QString &system)
{
    const QString name =
        QStringLiteral("tolvik-%1.log")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const QString path = QFileDialog::getSaveFileName(
        parent, QStringLiteral("Save log"), QDir(directory).filePath(name),
        QStringLiteral("Log files (*.log);;Text files (*.txt);;All files (*.*)"));
    if (path.isEmpty())
        return QString();
    Problem problem;
    if (write_file_atomically(path, log_file_bytes(log, text_line_break(system)), &problem))
        return path;
    QMessageBox::warning(parent, QStringLiteral("Save log"),
                         QStringLiteral("The log could not be saved to %1:\n%2")
                             .arg(QDir::toNativeSeparators(path), problem.reason));
    return QString();
}
