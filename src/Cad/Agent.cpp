/*
 * Keeps a long request open to the server, runs the commands it brings back and sends each result
 * in a request of its own. The loop in ruleaza posts the state built by stare, queues the commands
 * received and starts a limited number of workers; each worker takes commands from the front and
 * hands them to executa, which notifies, serves files or acts on a program. The agent lives on its
 * own thread, where its queue, worker count and lists are used without a lock. porneste, opreste
 * and improspateaza therefore only pass their work to that thread.
 */
#include "Cad/Agent.h"

#include "Baza/Api.h"
#include "Baza/Cheie.h"
#include "Baza/Config.h"
#include "Baza/Json.h"
#include "Baza/Jurnal.h"
#include "Cad/AddOnuri.h"
#include "Cad/DosarePermise.h"
#include "Platforma/Ceas.h"
#include "Platforma/Platforma.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QPromise>
#include <QSemaphore>
#include <QSettings>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <limits>

using namespace std::chrono_literals;

namespace {

const QString cheiePermise = QStringLiteral("ComenziDeLaDistanta");
const QString oprite = QStringLiteral("Comenzile din chat sunt oprite pe acest calculator.");
const QString mutat =
    QStringLiteral("Fișierul nu mai e în dosarele permise (sau a fost mutat). Caută-l din nou.");

// Seconds between polls after a failure, doubled each time up to pauzaMaxima: 5, 10, 20, 40, 60,
// 60.
constexpr int pauzaInitiala = 5;
constexpr int pauzaMaxima = 60;
// 52,428,800 bytes; a file of exactly this size is still accepted.
constexpr qint64 limitaFisier = 50LL * 1'048'576;
// Milliseconds: the program list is kept for five minutes, the recent projects for two.
constexpr qint64 varstaProgrameMs = 300'000;
constexpr qint64 varstaProiecteMs = 120'000;

// Lets incheie find the agent without creating one, which calling shared() would do.
std::atomic<Agent*> agentulComun{nullptr};

QJsonObject esec(const QString& mesaj) {
    return {{QStringLiteral("ok"), false}, {QStringLiteral("mesaj"), mesaj}};
}

// `asteapta_raspuns` is sent only when true; a result that awaits nothing leaves the key out.
QJsonObject obiectRezultat(const Comenzi::Rezultat& r) {
    QJsonObject o{{QStringLiteral("ok"), r.ok}, {QStringLiteral("mesaj"), r.mesaj}};
    if (r.asteaptaRaspuns)
        o.insert(QStringLiteral("asteapta_raspuns"), true);
    return o;
}

// The answer request; its outcome is not examined and it is never repeated.
QCoro::Task<> trimiteRaspuns(QString id, QJsonObject rezultat) {
    auto cerere =
        Api::cuJeton(QStringLiteral("POST"), QStringLiteral("/mobil/agent/raspuns"),
                     QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("rezultat"), rezultat}}, 30);
    co_await cerere;
}

// Answers a command that ran (or was refused) for a program, with its log line.
QCoro::Task<> raspunde(QString id, QString fel, QString program, Comenzi::Rezultat r) {
    // The log gets only the outcome, not the message sent to the chat.
    Jurnal::scrie(QStringLiteral("agent: ") + fel + u' ' + program + QStringLiteral(" -> ") +
                  (r.ok ? QStringLiteral("ok") : QStringLiteral("nu")));
    auto trimitere = trimiteRaspuns(id, obiectRezultat(r));
    co_await trimitere;
}

// An upload that answers a command by itself, with the token read from the store.
QCoro::Task<int> incarca(QString cale, QByteArray octeti, QMap<QString, QString> antete, int timp) {
    const QUrl adresa(Config::mcp().toString() + cale);
    auto cerere = Api::trimite(QStringLiteral("POST"), adresa, std::nullopt,
                               Cheie::citeste(Cheie::serviciuDispozitiv, Cheie::contDispozitiv), timp,
                               std::move(octeti), std::move(antete));
    const Api::Raspuns r = co_await cerere;
    co_return r.cod;
}

// True when nothing but horizontal white space (spaces of every width, tabs) is left.
bool golOrizontal(const QString& text) {
    return std::all_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; });
}

// "extensii": an array of strings; anything else is no filter.
QStringList texte(const QJsonObject& o, const QString& cheie) {
    // One element that is not a string drops the whole filter: ["dwg", 3] gives an empty list, as
    // if no extensions had been asked for.
    const QJsonValue v = o.value(cheie);
    if (!v.isArray())
        return {};
    QStringList rezultat;
    for (const QJsonValue& x : v.toArray()) {
        if (!x.isString())
            return {};
        rezultat.append(x.toString());
    }
    return rezultat;
}

// Runs `lucru` as a coroutine on a thread of its own (with its own event loop, so it can
// use the network) and gives back its result. For work that blocks for long stretches:
// unpacking, copying, waiting for an administrator's password.
template <typename T> QCoro::Task<T> peFirPropriu(std::function<QCoro::Task<T>()> lucru) {
    // The promise carries the result from the new thread to the future awaited here. Awaiting
    // suspends only the calling coroutine, so the agent's thread goes on polling meanwhile.
    auto promisiune = std::make_shared<QPromise<T>>();
    QFuture<T> viitor = promisiune->future();
    promisiune->start();
    auto fir = std::make_unique<QThread>();
    auto gazda = std::make_unique<QObject>();
    // The object's thread decides where invokeMethod runs the lambda. It moves before the call, so
    // the lambda is queued for the new thread's event loop.
    gazda->moveToThread(fir.get());
    fir->start();
    QMetaObject::invokeMethod(gazda.get(), [lucru, promisiune] {
        // The inner coroutine takes its data as parameters, which are copied into its frame.
        // Captures would belong to the lambda object, which is gone once the coroutine first
        // suspends.
        [](std::function<QCoro::Task<T>()> l, std::shared_ptr<QPromise<T>> p) -> QCoro::Task<> {
            auto sarcina = l();
            T rezultat = co_await sarcina;
            p->addResult(std::move(rezultat));
            p->finish();
        }(lucru, promisiune);
    });
    const T rezultat = co_await viitor;
    // The thread must have ended before `fir` is destroyed, since destroying a running QThread
    // aborts the program.
    fir->quit();
    fir->wait();
    co_return rezultat;
}

} // namespace

// The running loop's handle: cancelling it abandons the outstanding poll and ends a sleep.
struct Agent::Bucla {
    // Handed to the poll request, while `trezire` is handed to the sleep. The loop may be waiting
    // in either, so anuleaza has to reach both.
    Api::Anulare anulare;
    Platforma::Trezire trezire;

    bool anulata() const { return anulare.anulata(); }
    void anuleaza() {
        anulare.anuleaza();
        trezire.trezeste();
    }
    QCoro::Task<> dormi(std::chrono::seconds durata) {
        auto somn = Platforma::ceas().dormi(durata, &trezire);
        co_await somn;
    }
};

// Creates the agent on first use. It has no parent, as moveToThread refuses an object with one,
// and agentulComun is set last, once the thread runs.
Agent& Agent::shared() {
    static Agent* agent = [] {
        auto* fir = new QThread;
        fir->setObjectName(QStringLiteral("agent"));
        auto* a = new Agent;
        a->moveToThread(fir);
        fir->start();
        agentulComun = a;
        return a;
    }();
    return *agent;
}

// To be called from another thread: on the agent's own, the wait below would block the loop it
// waits for. The exchange makes a second call, or one made before shared(), do nothing.
void Agent::incheie() {
    Agent* a = agentulComun.exchange(nullptr);
    if (!a)
        return;
    QThread* fir = a->thread();
    // Let the loop see its cancellation and end before the thread does.
    QSemaphore gata;
    QMetaObject::invokeMethod(a, [a, &gata] {
        // With no loop running there would be no buclaIncheiata to wait for, so the semaphore is
        // released directly.
        if (!a->bucla) {
            gata.release();
            return;
        }
        // Connected before stopping, so that a loop ending at once is still heard.
        connect(a, &Agent::buclaIncheiata, a, [&gata] { gata.release(); });
        a->opreste();
    });
    // Waits at most three seconds, then the thread is ended anyway. `gata` lives on this stack and
    // is captured by reference, which holds because the thread is joined before the function
    // returns.
    gata.tryAcquire(1, 3000);
    fir->quit();
    fir->wait();
    delete a;
    delete fir;
}

Agent::Agent(QObject* parinte) : QObject(parinte) {}

Agent::~Agent() = default;

// Does nothing while a loop is set, so repeated calls start one loop only.
void Agent::porneste() {
    QMetaObject::invokeMethod(this, [this] {
        if (bucla)
            return;
        bucla = std::make_shared<Bucla>();
        // The task object is dropped at once and the coroutine runs on by itself. Its own
        // shared_ptr keeps the Bucla alive after opreste has emptied the field.
        auto sarcina = ruleaza(bucla);
    });
}

void Agent::opreste() {
    QMetaObject::invokeMethod(this, [this] {
        // Commands still waiting are dropped; one already being executed runs to its end.
        coada.clear();
        // The field is emptied before the cancellation, so a later porneste gets a fresh Bucla and
        // does not depend on the old loop having ended.
        if (const auto b = std::exchange(bucla, nullptr))
            b->anuleaza();
    });
}

void Agent::improspateaza() {
    // An invalid time counts as old in stare, so the next poll searches for programs again.
    QMetaObject::invokeMethod(this, [this] { programeLa = QDateTime(); });
}

// Commands are allowed unless the setting says otherwise: a missing or unrecognised value counts
// as true. Read anew at each call, so a change applies to the next command.
bool Agent::permise() {
    const QVariant v = QSettings().value(cheiePermise);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    // The settings file keeps no types: a stored boolean comes back as its text.
    if (v.typeId() == QMetaType::QString && v.toString() == QLatin1String("false"))
        return false;
    return true;
}

void Agent::setPermise(bool permise) {
    QSettings setari;
    setari.setValue(cheiePermise, permise);
    setari.sync();
    Jurnal::scrie(QStringLiteral("agent: comenzile din chat ") +
                  (permise ? QStringLiteral("permise") : QStringLiteral("oprite")));
}

// A body that is not a JSON object gives no commands, and the loop simply polls again.
QList<QJsonObject> Agent::comenzi(const QByteArray& corp) {
    const QJsonDocument d = QJsonDocument::fromJson(corp);
    if (!d.isObject())
        return {};
    return Json::lista(d.object(), QStringLiteral("comenzi"));
}

QCoro::Task<> Agent::ruleaza(std::shared_ptr<Bucla> b) {
    Jurnal::scrie(QStringLiteral("agent: pornit"));
    int pauza = pauzaInitiala;
    while (!b->anulata()) {
        // Without a device token no request is sent; the store is looked at again every 15
        // seconds, so a token saved later is picked up without a restart.
        if (!Cheie::citeste(Cheie::serviciuDispozitiv, Cheie::contDispozitiv)) {
            auto somn = b->dormi(15s);
            co_await somn;
            continue;
        }
        auto cerere = Api::cuJeton(QStringLiteral("POST"), QStringLiteral("/mobil/agent/asteapta"), stare(),
                                   60, &b->anulare);
        const Api::Raspuns r = co_await cerere;
        // An answer that arrives after cancellation is discarded. Otherwise its commands would
        // enter the queue that opreste has just cleared.
        if (b->anulata())
            break;
        if (r.cod == 200) {
            for (QJsonObject& comanda : comenzi(r.corp))
                coada.push_back(std::move(comanda));
            // A bounded number of workers: a huge list of commands waits as data, in order,
            // instead of running all at once.
            while (lucratori < lucratoriMaxim && !coada.empty()) {
                // Counted before the call because the coroutine starts running inside it and may
                // reach its own decrement before the call returns.
                ++lucratori;
                auto lucrator = lucreaza(); // runs on by itself
            }
            pauza = pauzaInitiala;
        } else if (r.cod == 401 || r.cod == 403) {
            Jurnal::scrie(QStringLiteral("agent: ") + QString::number(r.cod) +
                          QStringLiteral(", ma opresc un minut"));
            // A refused token gets a fixed minute and leaves `pauza` unchanged.
            auto somn = b->dormi(60s);
            co_await somn;
        } else {
            auto somn = b->dormi(std::chrono::seconds(pauza));
            co_await somn;
            pauza = std::min(pauza * 2, pauzaMaxima);
        }
    }
    Jurnal::scrie(QStringLiteral("agent: oprit"));
    emit buclaIncheiata();
}

// Builds the body of a poll, refreshing the two lists only when they are old. The program list
// kept here is also the one programul searches, so a command can name only a program from the
// latest scan.
QJsonObject Agent::stare() {
    // A clock set back counts as "long ago" too, so the lists never stay stale for hours.
    const auto vechi = [](const QDateTime& la, qint64 varstaMs) {
        if (!la.isValid())
            return true;
        const qint64 trecut = la.msecsTo(Platforma::ceas().acum());
        // With the five-minute limit, 300,000 ms still counts as fresh and 300,001 as old.
        return trecut > varstaMs || trecut < 0;
    };
    if (vechi(programeLa, varstaProgrameMs)) {
        programe = Programe::gaseste();
        programeLa = Platforma::ceas().acum();
    }
    if (vechi(proiecteLa, varstaProiecteMs)) {
        proiecte = Comenzi::proiecteRecente();
        proiecteLa = Platforma::ceas().acum();
    }

    QJsonArray lista;
    // Whether a program runs is looked up at every poll, while `addon` comes from the kept list;
    // that is why an installation has to call improspateaza.
    for (const ProgramCad& p : programe)
        lista.append(QJsonObject{{QStringLiteral("fel"), p.fel},
                                 {QStringLiteral("an"), p.an},
                                 {QStringLiteral("nume"), p.nume},
                                 {QStringLiteral("ruleaza"), !Programe::procese(p).isEmpty()},
                                 {QStringLiteral("addon"), p.addonGasit}});
    QJsonArray recente;
    // The C locale keeps the date in plain digits whatever the user's language, such as
    // "2024-03-05 09:07" in local time.
    for (const Comenzi::Proiect& p : proiecte)
        recente.append(QJsonObject{
            {QStringLiteral("id"), p.id},
            {QStringLiteral("nume"), p.nume},
            {QStringLiteral("fel"), p.fel},
            {QStringLiteral("deschis_la"),
             QLocale::c().toString(p.deschis.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm"))}});
    return {{QStringLiteral("versiune"), Config::versiune()},
            {QStringLiteral("comenzi_permise"), permise()},
            {QStringLiteral("programe"), lista},
            {QStringLiteral("dosare_permise"), QJsonArray::fromStringList(DosarePermise::radacini())},
            {QStringLiteral("poate"), QJsonArray{QStringLiteral("anunta")}},
            {QStringLiteral("proiecte"), recente}};
}

// Several of these share the queue. Each command is moved out before the co_await, because other
// workers and the loop change the queue during a suspension.
QCoro::Task<> Agent::lucreaza() {
    while (!coada.empty()) {
        QJsonObject comanda = std::move(coada.front());
        coada.pop_front();
        auto sarcina = executa(std::move(comanda));
        co_await sarcina;
    }
    // Nothing suspends between finding the queue empty and this line, so the loop cannot add
    // commands while still counting a worker that is about to leave.
    --lucratori;
}

// The order of the branches matters. `anunta` comes before the permission check and sends no
// answer, and the file commands check the permission themselves. For the rest, permission is
// checked before the program is looked up.
QCoro::Task<> Agent::executa(QJsonObject comanda) {
    const QString id = Json::text(comanda, QStringLiteral("id")).value_or(QString());
    const QString fel = Json::text(comanda, QStringLiteral("fel")).value_or(QString());
    const QJsonObject argumente = Json::obiect(comanda, QStringLiteral("argumente")).value_or(QJsonObject());

    if (fel == QLatin1String("anunta")) {
        const qint64 conversatie = Json::int_(argumente, QStringLiteral("conversatie")).value_or(0);
        // The number must fit a positive int: a missing, negative or larger one, such as
        // 3,000,000,000, becomes 0 instead of being cut by the cast.
        anuntaRaspuns(Json::text(argumente, QStringLiteral("titlu")).value_or(QString()),
                      Json::text(argumente, QStringLiteral("text")).value_or(QString()),
                      conversatie > 0 && conversatie <= std::numeric_limits<int>::max() ? int(conversatie)
                                                                                        : 0);
        co_return;
    }
    if (fel == QLatin1String("fisiere") || fel == QLatin1String("ia_fisier")) {
        auto lucru = fisiere(id, fel, argumente);
        co_await lucru;
        co_return;
    }
    if (!permise()) {
        auto r = raspunde(id, fel, QStringLiteral("?"), {false, oprite, false});
        co_await r;
        co_return;
    }
    const auto program = programul(argumente);
    if (!program) {
        auto r = raspunde(id, fel, QStringLiteral("?"),
                          {false, QStringLiteral("Programul cerut nu e pe acest calculator."), false});
        co_await r;
        co_return;
    }
    auto lucru = cuProgramul(id, fel, *program, argumente);
    const auto rezultat = co_await lucru;
    // No result means that the command has already been answered by its upload, so a second answer
    // is not sent.
    if (!rezultat)
        co_return;
    auto r = raspunde(id, fel, program->nume, *rezultat);
    co_await r;
}

// Both kind and year must match exactly. The result is a copy, so it stays valid if stare replaces
// the list while the command is suspended.
std::optional<ProgramCad> Agent::programul(const QJsonObject& argumente) const {
    const auto fel = Json::text(argumente, QStringLiteral("fel"));
    const auto an = Json::int_(argumente, QStringLiteral("an"));
    if (!fel || !an)
        return std::nullopt;
    const auto it = std::find_if(programe.cbegin(), programe.cend(),
                                 [&](const ProgramCad& p) { return p.fel == *fel && p.an == *an; });
    if (it == programe.cend())
        return std::nullopt;
    return *it;
}

// Gives the result that executa sends back, or nothing when the answer has already gone out. The
// user is notified before each known command is carried out.
QCoro::Task<std::optional<Comenzi::Rezultat>> Agent::cuProgramul(QString id, QString fel, ProgramCad program,
                                                                 QJsonObject argumente) {
    if (fel == QLatin1String("porneste")) {
        anunta(QStringLiteral("La cererea ta din chat: pornesc ") + program.nume + u'.');
        auto pornire =
            Comenzi::porneste(program, Json::text(argumente, QStringLiteral("proiect")).value_or(QString()));
        co_return co_await pornire;
    }
    if (fel == QLatin1String("inchide")) {
        anunta(QStringLiteral("La cererea ta din chat: închid ") + program.nume +
               QStringLiteral(" (fără să forțez)."));
        auto inchidere = Comenzi::inchide(program);
        co_return co_await inchidere;
    }
    if (fel == QLatin1String("ecran")) {
        anunta(QStringLiteral("La cererea ta din chat: captura ferestrei ") + program.nume + u'.');
        auto captura = Comenzi::ecran(program);
        const Captura::Rezultat c = co_await captura;
        // A failed capture is answered like other commands. A successful one is answered by the
        // image itself, tied to the command by the x-comanda header, and the server's status is
        // only logged.
        if (!c.jpeg)
            co_return Comenzi::Rezultat{false, c.mesaj, false};
        auto incarcare = incarca(QStringLiteral("/mobil/agent/ecran"), *c.jpeg,
                                 {{QStringLiteral("x-comanda"), id},
                                  {QStringLiteral("Content-Type"), QStringLiteral("image/jpeg")}},
                                 60);
        const int cod = co_await incarcare;
        Jurnal::scrie(QStringLiteral("agent: captura ") + program.nume + u' ' +
                      QString::number(c.jpeg->size() / 1024) + QStringLiteral(" KB -> ") +
                      QString::number(cod));
        co_return std::nullopt;
    }
    if (fel == QLatin1String("instaleaza")) {
        anunta(QStringLiteral("La cererea ta din chat: instalez add-on-ul Kolvi-ai pentru ") + program.nume +
               u'.');
        auto instalare =
            peFirPropriu<std::pair<bool, QString>>([program] { return AddOnuri::instaleaza(program); });
        const auto [ok, mesaj] = co_await instalare;
        // Called after a failed installation too, so the next poll reports what is really in
        // place.
        improspateaza();
        anunta(mesaj);
        co_return Comenzi::Rezultat{ok, mesaj, false};
    }
    co_return Comenzi::Rezultat{false, QStringLiteral("Comandă necunoscută."), false};
}

// Handles both file commands, so the permission is checked once for the two. Answers go straight
// through trimiteRaspuns because no program is involved.
QCoro::Task<> Agent::fisiere(QString id, QString fel, QJsonObject argumente) {
    if (!permise()) {
        auto r = trimiteRaspuns(id, esec(oprite));
        co_await r;
        co_return;
    }
    if (fel != QLatin1String("fisiere")) {
        auto lucru = iaFisier(id, argumente);
        co_await lucru;
        co_return;
    }
    const QString cauta = Json::text(argumente, QStringLiteral("cauta")).value_or(QString());
    const QStringList extensii = texte(argumente, QStringLiteral("extensii"));
    const QString dosar = Json::text(argumente, QStringLiteral("dosar")).value_or(QString());
    // A `cauta` that is missing or only blanks means a listing of `dosar`. A search uses
    // `extensii` and ignores `dosar`; a listing does the opposite.
    const bool cautare = !golOrizontal(cauta);
    // Runs on the thread pool so that a slow disk does not hold up the polling. The lambda
    // captures copies and depends on nothing in this coroutine.
    QFuture<QJsonObject> lucru = QtConcurrent::run(
        [=] { return cautare ? DosarePermise::cauta(cauta, extensii) : DosarePermise::listeaza(dosar); });
    const QJsonObject rezultat = co_await lucru;
    Jurnal::scrie(QStringLiteral("agent: fisiere ") +
                  (cautare ? QStringLiteral("cautare") : QStringLiteral("listare")));
    auto r = trimiteRaspuns(id, rezultat);
    co_await r;
}

// Checks the size before reading, to avoid loading a huge file, and again on the bytes actually
// read. Each refusal sends an answer, and the user is notified only once the content has been
// read.
QCoro::Task<> Agent::iaFisier(QString id, QJsonObject argumente) {
    // Opened once, without following a link; size and bytes come from that descriptor.
    auto fisier =
        DosarePermise::deschideFisier(Json::text(argumente, QStringLiteral("id")).value_or(QString()));
    if (!fisier) {
        auto r = trimiteRaspuns(id, esec(mutat));
        co_await r;
        co_return;
    }
    const QString nume = fisier->nume();
    const auto preaMare = [&nume](qint64 marime) {
        return esec(nume + QStringLiteral(" are ") + QString::number(marime / 1'048'576) +
                    QStringLiteral(" MB; se pot lua fișiere de cel mult 50 MB."));
    };
    if (fisier->marime() > limitaFisier) {
        auto r = trimiteRaspuns(id, preaMare(fisier->marime()));
        co_await r;
        co_return;
    }
    auto octeti = fisier->citeste(limitaFisier);
    // Closes the file before the upload, which may take up to 180 seconds; the name and the bytes
    // have already been taken from it.
    fisier.reset();
    if (!octeti) {
        auto r = trimiteRaspuns(id, esec(QStringLiteral("Fișierul nu se poate citi pe calculator.")));
        co_await r;
        co_return;
    }
    if (octeti->size() > limitaFisier) { // it grew since it was measured
        auto r = trimiteRaspuns(id, preaMare(octeti->size()));
        co_await r;
        co_return;
    }

    anunta(QStringLiteral("La cererea ta din chat, Kolvi-ai a citit „") + nume + QStringLiteral("”."));
    // Kept for the log line, since `octeti` is moved into the upload just below.
    const qint64 marime = octeti->size();
    auto incarcare = incarca(QStringLiteral("/mobil/agent/fisier"), std::move(*octeti),
                             {{QStringLiteral("x-comanda"), id},
                              {QStringLiteral("x-nume-fisier"), numeInAntet(nume)},
                              {QStringLiteral("Content-Type"), QStringLiteral("application/octet-stream")}},
                             180);
    const int cod = co_await incarcare;
    Jurnal::scrie(QStringLiteral("agent: fisier ") + QString::number(marime / 1024) +
                  QStringLiteral(" KB trimis -> ") + QString::number(cod));
    // On 200 the upload was itself the answer. For another status the command is still unanswered,
    // so the reason is sent under the same id.
    if (cod == 200)
        co_return;
    auto r = trimiteRaspuns(id, esec(cod == 413 ? QStringLiteral("Fișierul e prea mare pentru dosar.")
                                                : QStringLiteral("Fișierul n-a ajuns la server (") +
                                                      QString::number(cod) + QStringLiteral(").")));
    co_await r;
}

// Makes a file name fit for a header value: letters, marks and numbers of every script stay as
// they are, and the rest becomes percent-encoded UTF-8. "Plan 1.pdf" gives "Plan%201%2Epdf".
QString Agent::numeInAntet(const QString& nume) {
    QString rezultat;
    for (qsizetype i = 0; i < nume.size(); ++i) {
        char32_t c = nume[i].unicode();
        // The two halves are joined first, so the category is that of the whole character. U+1F600
        // is a symbol and gives "%F0%9F%98%80"; the extra step of `i` skips its second half.
        if (QChar::isHighSurrogate(c) && i + 1 < nume.size() && nume[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(nume[i], nume[i + 1]);
            ++i;
        } else if (QChar::isSurrogate(c)) // half of a pair has no UTF-8 form
            return QStringLiteral("fisier");
        const QString caracter = QString::fromUcs4(&c, 1);
        switch (QChar::category(c)) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
        // Marks are kept so that a letter written as a base plus a combining accent is not split.
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Number_DecimalDigit:
        case QChar::Number_Letter:
        case QChar::Number_Other:
            rezultat += caracter;
            break;
        default:
            // The cast keeps bytes above 127 from turning negative where char is signed. Padding
            // gives two digits even for small values: a line break becomes "%0A", not "%A".
            for (const char octet : caracter.toUtf8())
                rezultat += u'%' + QString::number(quint8(octet), 16).toUpper().rightJustified(2, u'0');
        }
    }
    return rezultat;
}
