// SPDX-License-Identifier: MIT
// CSmtpDoc: the document of a compose window. It holds no data of its own: saving writes nothing
// of the form and opening reads nothing; it only gives its windows a title.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

namespace quillet {

class CSmtpView;

class CSmtpDoc : public QObject {
    Q_OBJECT
  public:
    explicit CSmtpDoc(QString title, QObject* parent = nullptr);

    const QString& Title() const { return m_title; }
    const QString& PathName() const { return m_pathName; }
    // Names the document after its file.
    void SetPathName(const QString& path);

    // The file must be readable; nothing is taken from it.
    bool OnOpenDocument(const QString& path, QString* error);
    // Writes the (empty) document; false with the reason.
    bool OnSaveDocument(const QString& path, QString* error);

    const QList<CSmtpView*>& Views() const { return m_views; }
    void AddView(CSmtpView* view);
    void RemoveView(CSmtpView* view);

  signals:
    void TitleChanged();
    void LastViewClosed(CSmtpDoc* document);

  private:
    QString m_title;
    QString m_pathName;
    QList<CSmtpView*> m_views;
};

} // namespace quillet
