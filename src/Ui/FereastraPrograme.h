#pragma once

#include "Cad/Programe.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QWidget>

class ButonKolvi;
class QLabel;
class QLineEdit;
class QVBoxLayout;

// What the assistant can reach on this computer, and where the user fixes what is missing:
// the CAD programs with their add-on (and its installation), the account key the add-ons
// use (fetched or pasted), and the folders the assistant may read. A fresh view at every
// opening: what it shows is read when it is made.
class FereastraPrograme final : public QWidget {
    Q_OBJECT
public:
    explicit FereastraPrograme(QWidget* parinte = nullptr);

    // Finds the programs off the main thread and shows them, while this view exists.
    QCoro::Task<> incarca();
    // Installs the add-on of `program`; the message line follows it.
    QCoro::Task<> instaleaza(ProgramCad program);

    // The account key inside pasted text: from the first key prefix on, letters, digits,
    // "_" and "-". Without a prefix, the trimmed text.
    static QString cheieDin(const QString& text);

protected:
    void showEvent(QShowEvent* e) override;

private:
    QWidget* rand(const ProgramCad& program);
    QWidget* dosarePermise();
    // Rebuilds the list and the lines below it from the state.
    void actualizeaza();
    QCoro::Task<> iaCheia();
    void salveazaCheia();
    void adaugaDosar();
    void scoateDosar(const QString& cale);
    void puneMesaj(const QString& text);

    QList<ProgramCad> programe;
    QString mesaj;
    bool areCheie;
    QStringList dosare;
    bool incarcat = false;

    QVBoxLayout* lista;
    QLabel* mesajEticheta;
    QLabel* cheieText;
    QLineEdit* cheieLipita;
    ButonKolvi* salveaza;
};
