// The chat web view: Qt WebEngine and WebChannel, in a library of its own that the program
// loads the first time a chat view is needed, so that a program started hidden pays nothing
// for the engine. Everything the page may do is decided by the program's GazdaChat.
#include "Ui/VedereChat.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPromise>
#include <QPushButton>
#include <QQuickWindow>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <memory>

namespace {

QWebEngineProfile* profilulProcesului = nullptr;

// The chat is a page of text: Qt Quick's software renderer draws it, and the engine composites
// in software too (it turns GL off when Qt Quick draws without a GPU API). Before the first view.
void deseneazaFaraGl() {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

// One persistent profile for the whole process, so the page's sign-in survives a restart
// (the default profile keeps nothing on disk). It outlives every page, and it is closed
// while the engine still runs: the engine's own clean-up, registered when the profile made
// it start, runs after this one, so cookies set just before quitting reach the disk.
QWebEngineProfile* profil(GazdaChat* gazda) {
    if (!profilulProcesului) {
        deseneazaFaraGl();
        profilulProcesului = new QWebEngineProfile(QStringLiteral("kolvi-ai"));
        profilulProcesului->setPersistentStoragePath(gazda->dosarProfil());
        profilulProcesului->setCachePath(gazda->dosarProfil() + QStringLiteral("/cache"));
        profilulProcesului->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
        qAddPostRoutine([] {
            delete profilulProcesului;
            profilulProcesului = nullptr;
        });
    }
    return profilulProcesului;
}

// The object the injected script talks to, with exactly one method: QWebChannel publishes
// every invokable, slot, signal and property of it.
class Kolvi final : public QObject {
    Q_OBJECT
public:
    Kolvi(GazdaChat* g, QWebEnginePage* p) : gazda(g), pagina(p) {}

    Q_INVOKABLE QFuture<QJsonObject> mesaj(const QString& secret, const QVariant& corp) {
        return gazda->mesaj(secret, corp, pagina->url(), pagina->history()->currentItem().url());
    }

private:
    GazdaChat* gazda;
    QWebEnginePage* pagina;
};

// The bridge script: main frame only, at document creation, before the page's first
// script, in the page's own world.
QWebEngineScript scriptPunte(GazdaChat* gazda) {
    QWebEngineScript s;
    s.setName(QStringLiteral("kolvi-punte"));
    s.setInjectionPoint(QWebEngineScript::DocumentCreation);
    s.setWorldId(QWebEngineScript::MainWorld);
    s.setRunsOnSubFrames(false);
    s.setSourceCode(gazda->scriptPunte());
    return s;
}

class Pagina final : public QWebEnginePage {
public:
    Pagina(GazdaChat* g, QObject* parinte) : QWebEnginePage(profil(g), parinte), gazda(g) {
        scripts().insert(punte);
    }

    // The script with the next document's secret, in place before that document exists:
    // the renderer gets the change ahead of the navigation's commit, on the same channel,
    // and reads its scripts only after the commit.
    void documentNou() {
        gazda->documentNou();
        scripts().remove(punte);
        punte = scriptPunte(gazda);
        scripts().insert(punte);
    }

protected:
    // One policy for every kind: links, forms, redirects, reloads, history. Asked before the
    // request of a navigation is made, so long before its document exists.
    bool acceptNavigationRequest(const QUrl& adresa, NavigationType, bool cadruPrincipal) override {
        const bool ramane = gazda->navigare(adresa, cadruPrincipal);
        if (ramane && cadruPrincipal)
            documentNou();
        return ramane;
    }

    // New windows are answered by newWindowRequested (it has the address); none is made.
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

    void javaScriptAlert(const QUrl&, const QString& text) override {
        QMessageBox m(QMessageBox::NoIcon, QString(), text, QMessageBox::NoButton,
                      QWebEngineView::forPage(this));
        m.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        m.exec();
    }

    bool javaScriptConfirm(const QUrl&, const QString& text) override {
        QMessageBox m(QMessageBox::NoIcon, QString(), text, QMessageBox::NoButton,
                      QWebEngineView::forPage(this));
        QPushButton* ok = m.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        m.addButton(QStringLiteral("Renunță"), QMessageBox::RejectRole);
        m.exec();
        return m.clickedButton() == ok;
    }

    // A prompt gets no answer and shows nothing.
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }

    // The page's console stays in the page: it could print its token.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                  const QString&) override {}

    QStringList chooseFiles(FileSelectionMode mod, const QStringList&, const QStringList&) override {
        QFileDialog::FileMode fel = QFileDialog::ExistingFile;
        switch (mod) {
        case FileSelectOpen:
            break;
        case FileSelectOpenMultiple:
            fel = QFileDialog::ExistingFiles;
            break;
        case FileSelectUploadFolder:
            fel = QFileDialog::Directory;
            break;
        case FileSelectSave:
            // The page only reads what the user picks: a save request shows nothing.
            return {};
        }
        QFileDialog d; // not attached to the window
        d.setFileMode(fel);
        if (fel == QFileDialog::Directory)
            d.setOption(QFileDialog::ShowDirsOnly);
        if (d.exec() != QDialog::Accepted)
            return {};
        QStringList alese = d.selectedFiles();
        if (mod != FileSelectOpenMultiple && alese.size() > 1)
            alese = alese.mid(0, 1);
        return alese;
    }

private:
    GazdaChat* gazda;
    QWebEngineScript punte = scriptPunte(gazda);
};

// The outcome of one evaluation: given once, on the event loop, and given as nothing when
// the page never answers.
class Evaluare {
public:
    Evaluare() { promisiune.start(); }
    ~Evaluare() { da(QVariant()); }
    void da(const QVariant& v) {
        if (data)
            return;
        data = true;
        promisiune.addResult(v);
        promisiune.finish();
    }
    QFuture<QVariant> viitor() { return promisiune.future(); }

private:
    QPromise<QVariant> promisiune;
    bool data = false;
};

class ChatWeb final : public VedereChat {
public:
    ChatWeb(GazdaChat* g, QWidget* parinte) : VedereChat(parinte), gazda(g) {
        auto* asezare = new QVBoxLayout(this);
        asezare->setContentsMargins(0, 0, 0, 0);
        vedere = new QWebEngineView(this);
        pagina = new Pagina(gazda, vedere);
        canal = new QWebChannel(pagina);
        auto* kolvi = new Kolvi(gazda, pagina);
        kolvi->setParent(canal);
        canal->registerObject(QStringLiteral("kolvi"), kolvi);
        pagina->setWebChannel(canal, QWebEngineScript::MainWorld);
        pagina->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
        vedere->setPage(pagina);
        asezare->addWidget(vedere);

        pagina->setBackgroundColor(gazda->fundal());
        gazda->laSchimbareaTemei(this, [this] { pagina->setBackgroundColor(gazda->fundal()); });

        connect(pagina, &QWebEnginePage::loadProgress, this, [this] { gazda->progres(); });
        connect(pagina, &QWebEnginePage::loadingChanged, this, &ChatWeb::stare);
        connect(pagina, &QWebEnginePage::featurePermissionRequested, this, &ChatWeb::permisiune);
        connect(pagina, &QWebEnginePage::newWindowRequested, this,
                [this](QWebEngineNewWindowRequest& cerere) { gazda->fereastraNoua(cerere.requestedUrl()); });
        if (gazda->inspectabil()) {
            auto* f12 = new QShortcut(QKeySequence(Qt::Key_F12), this);
            connect(f12, &QShortcut::activated, this, &ChatWeb::arataUnelte);
        }
    }

    ~ChatWeb() override { delete unelte; }

    // Also the secret is new before the load begins: an engine that makes a new renderer
    // frame for it hands that frame the scripts of the moment.
    void incarca(const QUrl& adresa) override {
        pagina->documentNou();
        vedere->load(adresa);
    }
    void opreste() override { vedere->stop(); }
    QUrl adresa() const override { return pagina->url(); }
    // The current history entry: the last one committed, unless a history step is under way.
    QUrl adresaDocumentului() const override { return pagina->history()->currentItem().url(); }
    bool seIncarca() const override { return pagina->isLoading(); }

    QFuture<QVariant> evalueaza(const QString& script) override {
        auto evaluare = std::make_shared<Evaluare>();
        // The callback may run inside the page's destructor: the answer goes through the
        // event loop, never straight into the waiting code. It is posted to this view, not to
        // the application: an answer still queued when the view goes is dropped with the view,
        // while one left for the application would be dropped at exit under the event queue's
        // lock, and answering the waiting code from there never returns.
        pagina->runJavaScript(
            // A pointer to QObject, not to ChatWeb: by then the view may be half destroyed.
            script, QWebEngineScript::MainWorld, [evaluare, eu = QPointer<QObject>(this)](const QVariant& v) {
                if (eu)
                    QMetaObject::invokeMethod(
                        eu.data(), [evaluare, v] { evaluare->da(v); }, Qt::QueuedConnection);
            });
        return evaluare->viitor();
    }

private:
    // A load the navigation policy cancelled ends as stopped, not as failed. A page of an HTTP
    // error status is shown, so it counts as loaded.
    void stare(const QWebEngineLoadingInfo& info) {
        switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
            return gazda->pornita();
        case QWebEngineLoadingInfo::LoadSucceededStatus:
            return gazda->incarcata(0);
        case QWebEngineLoadingInfo::LoadFailedStatus:
            if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain)
                return gazda->incarcata(info.errorCode());
            return gazda->neincarcata(info.errorString());
        case QWebEngineLoadingInfo::LoadStoppedStatus:
            return gazda->oprita();
        }
    }

    // Every request is answered: one left open would keep the page waiting.
    void permisiune(const QUrl& origine, QWebEnginePage::Feature cerut) {
        const bool da = gazda->microfon(origine, cerut == QWebEnginePage::MediaAudioCapture);
        pagina->setFeaturePermission(origine, cerut,
                                     da ? QWebEnginePage::PermissionGrantedByUser
                                        : QWebEnginePage::PermissionDeniedByUser);
    }

    void arataUnelte() {
        if (!unelte) {
            unelte = new QWebEngineView;
            unelte->setWindowTitle(QStringLiteral("Kolvi-ai — unelte web"));
            unelte->resize(1000, 700);
            pagina->setDevToolsPage(unelte->page());
        }
        unelte->show();
        unelte->raise();
    }

    GazdaChat* gazda;
    QWebEngineView* vedere;
    Pagina* pagina;
    QWebChannel* canal;
    QPointer<QWebEngineView> unelte;
};

} // namespace

extern "C" Q_DECL_EXPORT VedereChat* kolvi_chat_creeaza(GazdaChat* gazda, QWidget* parinte) {
    return new ChatWeb(gazda, parinte);
}

#include "ChatWeb.moc"
