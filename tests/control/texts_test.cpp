// Every text the user reads, as KOPEL has always shown it (code page 437,
// "\r\n" line ends, a "%s" where a name goes), found letter for letter
// in the program: a text changed by one letter fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// The texts, one table.  Where the program builds a text from parts (the
// shell's prompt, the question after a message), its constant part.
constexpr const char* TEXTS[] = {
    "Zoek naar verbinding, poort adr = %X",
    " Versie %s ",
    "  KOPEL .. Programma om files en directories te verzenden\r\n",
    "           en te ontvangen via de parallelle poort\r\n\n",
    " Functie Toetsen ",
    "  F1      : Opheffen (= Esc)\r\n",
    "  Ctrl F1 : Ga naar DOS\r\n",
    "  F3      : Help\r\n",
    "  F7      : Verlaat KOPEL",
    " Hoofdmenu ",
    "1,1 - Verzenden van files en directories,1",
    "2,2 - Ontvangen van files en directories,2",
    "3,3 - Testen van de verbindingskabel    ,3",
    "4,4 - Verlaat programma                 ,4",
    "Kan geen menu maken, tik <Return> ",
    "Afbreken, Opnieuw of Doorgaan",
    " Melding ",
    " Waarschuwing ",
    " Fout ",
    "Kan window niet openen",
    "\r\n  Afbreken, Opnieuw of Doorgaan (A, O, D)? ",
    "Terug naar hoofdmenu (j/n)? ",
    "Druk <Esc> om programma af te breken",
    "#Bytes = %lu",
    "--  #Retries = %u",
    "Type EXIT <Return> om weer in KOPEL te komen$_",
    "Ga naar WP-SHELL (j/n)? ",
    "Ga naar DOS (j/n)? ",
    "Kan COMMAND.COM niet vinden",
    " Help ",
    "Type <Return> ",
    "  Gebruik: KOPEL <van> <naar> <opties>\r\n",
    "  \xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\r\n",
    "  Indien geen <van> gespecificeerd, copieer alle files van huidige dir.\r\n",
    "  Indien geen <naar> gespecificeerd, ontvang files op huidige dir.\r\n",
    "  Opties (mogen afgekort worden tot 1 of 2 letters):\r\n",
    "  /Zend            : Start KOPEL in zend mode.\r\n",
    "  /Ontvang         : Start KOPEL in ontvang mode.\r\n",
    "  /Test            : Test verbindingskabel.\r\n",
    "  /Help            : Help scherm.\r\n",
    "  /HIdden          : Ook hidden- and system-files copi\x89ren.\r\n",
    "  /Subdir          : Ook subdirectories copi\x89ren.\r\n",
    "  /Bevestiging     : Vraag bevestiging bij aanmaken directories.\r\n",
    "  /Wacht:n         : Wacht n seconden voor zoeken naar verbinding.\r\n",
    "  Om filenamen van subdirectorienamen te onderscheiden, moet achter de\r\n",
    "  namen van subdirectories een '\\' getypt worden. B.v. A:WP42 is de\r\n",
    "  naam van een file en A:WP42\\ is de naam van een subdirectory.\r\n",
    "  Opties kunnen ook voorafgaan aan een '-' i.p.v. een '/'.\r\n",
    "  Als KOPEL zonder opties gedraaid wordt, verschijnen er invoerwindows.\r\n",
    "  Voorbeelden:\r\n",
    "  KOPEL ANSI.SYS A: /ZEND ---> Copieer ANSI.SYS naar A:.\r\n",
    "  KOPEL -Z -SU EEN_DIR\\   ---> Copieer alle files en subdirs van EEN_DIR\r\n",
    "                               naar de ontvanger z'n huidige directory\r\n",
    "  KOPEL /Z                ---> Copieer alle files van huidige dir.\r\n",
    "                               zender naar huidige dir. ontvanger\r\n",
    "  KOPEL /Z /HI *.COM      ---> Copieer alle COM-files incl. system-files\r\n",
    "Verbinding geslaagd, poort adr = %X",
    "Verbinding verbroken",
    "Beide computers proberen te zenden",
    "Beide computers proberen te ontvangen",
    "Strobe ( 1) -> Busy   (11)",
    "Data 3 ( 5) -> Ack    (10)",
    "Data 2 ( 4) -> PE     (12)",
    "Data 1 ( 3) -> Select (13)",
    "Data 0 ( 2) -> Error  (15)",
    " Testen ",
    "Testen in Master- of Slave-mode of Afbreken (M, S, A)? ",
    "Start test op de andere computer in slave mode, tik <Return> ",
    "--  Poort adres = %X  --",
    "Fout in verbinding",
    " Ontvangen ",
    "Ontvang file \"%s\"",
    "Maak directory \"%s\"",
    " Zenden ",
    "Zeker weten om \"%s\" te verzenden (j/n)? ",
    "File \"%s\" kan niet geopend worden",
    "Disk vol, vervang door een nieuwe",
    "Verzend file \"%s\"",
    "Fout tijdens verzenden file \"%s\"",
    "Fout tijdens het bepalen van aanwezig directory \"%s\"",
    "Ok om directory \"%s\"aan te maken? ",
    "Kan directory \"%s\" niet aanmaken",
    "Type <Return> voor huidige dir",
    "  Van welke dir moet er gecopieerd worden? ",
    "  Bron-directory \"%s\" bestaat niet\r\n  Type <Return> ",
    "\r\n\n  Filenaam (\"?\" en \"*\" mogen gebruikt worden)? ",
    "\r\n\n  Naar welke dir moet er gecopieerd worden? ",
    "\r\n\n  Toekomstige filenaam? ",
    "\"Hidden\" files meecopi\x89ren (j/n)? ",
    "Subdirectories meecopi\x89ren (j/n)? ",
    "Bevestiging bij aanmaken dir (j/n)? ",
};

// Searches the bytes of the built executable; the program is not run. It therefore proves that a
// text is present, not when or where it appears on the screen. Format texts are looked up with
// their "%s" or "%X" still in place, as that is how they are stored. Whoever changes a text in the
// program has to change its row in the table too. A row that is also part of a longer one, such as
// "Afbreken, Opnieuw of Doorgaan", is matched by either.
TEST(Texts, EveryTextOfTheProgramIsThereLetterForLetter) {
    // Opened in binary so that no line ends are translated: the rows contain "\r\n" and are
    // compared byte for byte. KOPEL_EXECUTABLE must be defined by the build as the path of the
    // finished program.
    std::ifstream in(KOPEL_EXECUTABLE, std::ios::binary);
    // Stops the test here if the file cannot be opened. Going on would search an empty string and
    // report every row as missing, which hides the real cause.
    ASSERT_TRUE(in) << KOPEL_EXECUTABLE;
    // Reads the whole file into a std::string, which keeps its own length, so the many NUL bytes
    // in an executable do not end the search early. The extra parentheses around the first
    // iterator keep the line from being read as a function declaration.
    const std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each row is searched up to its closing NUL. Bytes above 127 have to match as they are: the
    // 0x89 in "copi\x89ren" is one byte in code page 437, and the same letter stored as UTF-8
    // takes two and is not found. EXPECT rather than ASSERT lets the loop run on, so one run names
    // all missing texts.
    for (const char* text : TEXTS) EXPECT_NE(program.find(text), std::string::npos) << "not in the program: " << text;
}

}  // namespace
