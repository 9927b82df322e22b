// SPDX-License-Identifier: MIT
// The document of a compose window. It holds no mail; it exists so the windows of one document
// share a title and the frame hears when the last of them closes.
#include "smtp_doc.h"

#include <QFile>
#include <QFileInfo>

namespace quillet {

CSmtpDoc::CSmtpDoc(QString title, QObject* parent) : QObject(parent), m_title(std::move(title)) {}

void CSmtpDoc::SetPathName(const QString& path) {
    m_pathName = QFileInfo(path).absoluteFilePath();
    m_title = QFileInfo(path).fileName();
    emit TitleChanged();
}

bool CSmtpDoc::OnOpenDocument(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

bool CSmtpDoc::OnSaveDocument(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error) *error = file.errorString();
        return false;
    }
    file.close();
    return true;
}

void CSmtpDoc::AddView(CSmtpView* view) {
    m_views.append(view);
    emit TitleChanged();
}

void CSmtpDoc::RemoveView(CSmtpView* view) {
    m_views.removeAll(view);
    if (m_views.isEmpty())
        emit LastViewClosed(this);
    else
        emit TitleChanged();
}

} // namespace quillet
