// A failure told to a desktop's player in French, with what to do.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/desktop/desktop.h"

namespace platform {

namespace {

// The start of a failure's line ("cannot open the font police.ttf: why"),
// and what a player is told of it, in French.
struct Wording {
    const char* starts;
    const char* told;  // %s: the file, where the line names one
};
const Wording kWordings[] = {
    {"cannot open the font ",
     "Carolime 3 ne peut pas lire sa police, %s. D\xC3\xA9" "compressez \xC3\xA0 nouveau tout le dossier "
     "du jeu (ou r\xC3\xA9installez-le), puis relancez-le."},
    {"cannot load picture ",
     "Carolime 3 ne peut pas lire son image %s. D\xC3\xA9" "compressez \xC3\xA0 nouveau tout le dossier "
     "du jeu (ou r\xC3\xA9installez-le), puis relancez-le."},
    {"cannot render ",
     "Carolime 3 ne peut pas \xC3\xA9" "crire ses messages avec sa police. D\xC3\xA9" "compressez "
     "\xC3\xA0 nouveau tout le dossier du jeu (ou r\xC3\xA9installez-le), puis relancez-le."},
    {"cannot save the score in ",
     "Carolime 3 n'a pas pu enregistrer le score dans score.txt ; le record d'avant est gard\xC3\xA9. "
     "Placez le dossier du jeu l\xC3\xA0 o\xC3\xB9 vous pouvez \xC3\xA9" "crire (Documents, par "
     "exemple)."},
    {"cannot open the 800x600 window",
     "Carolime 3 ne peut pas ouvrir sa fen\xC3\xAA" "tre de 800 \xC3\x97 600. V\xC3\xA9rifiez le pilote "
     "de la carte graphique, puis relancez le jeu."},
    {"sound is off",
     "Carolime 3 joue sans le son. V\xC3\xA9rifiez que le son de l'ordinateur est allum\xC3\xA9 et "
     "qu'une sortie (haut-parleurs, casque) est branch\xC3\xA9" "e, puis relancez le jeu."},
    {"cannot start",
     "Carolime 3 ne peut pas d\xC3\xA9marrer. D\xC3\xA9" "compressez \xC3\xA0 nouveau tout le dossier "
     "du jeu (ou r\xC3\xA9installez-le), puis relancez-le."},
};

}  // namespace

std::string wordsForPlayers(const char* line) {
    if (std::strncmp(line, "carolime3: ", 11) == 0) line += 11;
    const char* reason = std::strstr(line, ": ");
    for (const Wording& w : kWordings) {
        const size_t length = std::strlen(w.starts);
        if (std::strncmp(line, w.starts, length) != 0) continue;
        // The file the line names: what follows the start, up to its reason.
        std::string file(line + length, reason && reason > line + length ? reason : line + std::strlen(line));
        if (!file.empty() && file.front() == '"') file = "\xC2\xAB " + file.substr(1, file.size() - 2) + " \xC2\xBB";
        char told[1024];
        std::snprintf(told, sizeof told, w.told, file.c_str());
        return std::string(told) + (reason ? "\n\n(" + std::string(reason + 2) + ")" : "");
    }
    return std::string("Carolime 3 s'est arr\xC3\xAAt\xC3\xA9 : ") + line;
}

}  // namespace platform
