// Icon resources: the program embeds its icons as Qt resources, one folder
// per resource number, each image a size of the same icon.
#include <QDir>
#include <QIcon>
#include <QString>

#include "platform/win/src/qt_window.h"

QIcon loadIconResource(int resourceId)
{
    const QString folder = QStringLiteral(":/icons/%1").arg(resourceId);
    QIcon icon;
    for (const QString &name : QDir(folder).entryList(QDir::Files, QDir::Name))
        icon.addFile(folder + '/' + name);
    return icon;
}
