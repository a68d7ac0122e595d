#!/usr/bin/env python3
"""Generates a project tree like an architect's disk, for timing the search.

    bench/genereaza-arbore.py DOSAR [NUMAR]   (default 60000 entries, files and folders)

Clients / projects / phases / drawings, 3 to 6 levels deep, Romanian names with and
without diacritics, a few hidden files and lock files. The same arguments give the same tree.
"""
import os
import random
import sys

CLIENTI = ["Popescu", "Ionescu", "Dumitrescu", "Stănescu", "Țurcanu", "Șerban", "Mureșan", "Bălan",
           "Constantinescu", "Georgescu", "Rădulescu", "Marinescu", "Tudor", "Niculescu", "Oprea"]
TIPURI = ["Casă", "Vilă", "Bloc", "Birouri", "Hală", "Pensiune", "Școală", "Grădiniță", "Anexă", "Mansardă"]
LOCURI = ["Brașov", "Cluj", "Iași", "Timișoara", "Constanța", "Sibiu", "Oradea", "Pitești", "Bacău", "Suceava"]
FAZE = ["SF", "DTAC", "PT", "DE", "Releveu", "Concurs", "Randări", "Corespondență", "Avize", "Detalii"]
PLANSE = ["Plan parter", "Plan etaj 1", "Plan etaj 2", "Fațadă nord", "Fațadă sud", "Secțiune A-A",
          "Secțiune B-B", "Plan învelitoare", "Plan fundații", "Detaliu streașină", "Tâmplărie", "Situație"]
EXTENSII = [".pln", ".pla", ".dwg", ".pdf", ".jpg", ".docx", ".xlsx", ".ifc", ".tpl", ".bak"]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    radacina = sys.argv[1]
    tinta = int(sys.argv[2]) if len(sys.argv) > 2 else 60000
    rnd = random.Random(27)
    facute = 0
    os.makedirs(radacina, exist_ok=True)

    def fisier(dosar, nume):
        nonlocal facute
        with open(os.path.join(dosar, nume), "wb") as f:
            f.write(b"x" * rnd.randint(1, 4096))
        facute += 1

    def dosar(parinte, nume):
        nonlocal facute
        cale = os.path.join(parinte, nume)
        os.makedirs(cale, exist_ok=True)
        facute += 1
        return cale

    while facute < tinta:
        client = dosar(radacina, f"{rnd.choice(CLIENTI)} {rnd.randint(1, 400)}")
        for _ in range(rnd.randint(1, 4)):
            an = rnd.randint(2012, 2026)
            proiect = dosar(client, f"{an} {rnd.choice(TIPURI)} {rnd.choice(LOCURI)}")
            for faza in rnd.sample(FAZE, rnd.randint(2, 6)):
                d = dosar(proiect, faza)
                if rnd.random() < 0.4:
                    d = dosar(d, f"v{rnd.randint(1, 9)}")
                for _ in range(rnd.randint(4, 30)):
                    fisier(d, f"{rnd.choice(PLANSE)} {rnd.randint(1, 99)}{rnd.choice(EXTENSII)}")
                if rnd.random() < 0.1:
                    fisier(d, ".DS_Store")
                if rnd.random() < 0.05:
                    fisier(d, f"~$lucru {rnd.randint(1, 9)}.docx")
                if facute >= tinta:
                    break
            if facute >= tinta:
                break
    print(f"{facute} intrari in {radacina}")


if __name__ == "__main__":
    main()
