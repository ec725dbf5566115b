// The language tables, as data. Each row names one component and gives its
// text in English, French and German; a null text means the language's table
// has no assignment for that component. Rows are in table order.
//
// The English texts are the designed captions of the windows, except for a
// few rows whose English text differs from the design ("Estimated" for
// "Estimated :", "PCs current time" for "PC's current time :",
// "Transmition" for "Transmission", lowercase "keep" in the output lists).
// The German table of the main window gives the English texts apart from
// the station group, its "ID : " label and the communication group, and it
// leaves the thirteen components of the production tester page alone.
#include "ui/Language_tables.h"

#include <cstring>
#include <iterator>

namespace {

// One row of a window's table: a component and its text in each language. The text column for
// language n is text[n - 1], so English is index 0 and German index 2. A null column means that
// language has no assignment for the component at all; the component then keeps whatever it showed
// before the switch.
struct Trow {
  Tassignment_kind kind;
  const char* component;
  const char* text[3];  // English, French, German; null: no assignment
};

// Short aliases so each row fits on one line; C rows become caption assignments and L rows become
// list rebuilds.
constexpr Tassignment_kind C = Tassignment_kind::kCaption;
constexpr Tassignment_kind L = Tassignment_kind::kListRebuild;

// The digital output lists S1 .. S7: "Force 1", "Force 0", "Keep".
constexpr const char* kOutputsEn = "Force 1\nForce 0\nkeep";
// The French items: the first two are the same as in English, and only the third differs.
constexpr const char* kOutputsFr = "Force 1\nForce 0\ngarder";

// ---------------------------------------------------------------------------
// Main window (175 caption assignments and 7 list rebuilds)
// ---------------------------------------------------------------------------

constexpr Trow kMainRows[] = {
    // Right panel.
    {C, "GroupBox6", {"Station", "Station", "Station"}},
    {C, "lb_55", {"ID : ", "ID : ", "ID : "}},
    {C, "GroupBox8", {"Communication Panel", "Panneau Communication", "Kommunikation"}},
    {C, "Label30", {"Port : ", "Port : ", "Port : "}},
    {C, "Label31", {"Status : ", "Statut : ", "Status : "}},
    {C, "Label5", {"Access : ", "Accès : ", "Access : "}},
    {C, "bt_com_connect", {"Connect ! [F5]", "Connexion ! [F5]", "Connect ! [F5]"}},
    {C, "bt_com_disconnect", {"Disconnect ! [F7]", "Déconnexion ! [F7]", "Disconnect ! [F7]"}},
    // System Status.
    {C, "TB_sysstatus", {"System Status", "Statut System", "System Status"}},
    {C, "GroupBox2", {"Device clock", "Horloge de l'appareil", "Device clock"}},
    {C, "Label4", {"Read value : ", "Valeur lue : ", "Read value : "}},
    {C, "Label13", {"Estimated", "Estimation", "Estimated"}},
    {C, "bt_status", {"Get Status [Ctrl+S]", "Obtention Statut [Ctrl+S]", "Get Status [Ctrl+S]"}},
    {C, "GroupBox3", {"Acquisitions", "Acquisitions", "Acquisitions"}},
    {C, "Label18", {"Next On :", "Prochaine :", "Next On :"}},
    {C, "Label15", {"Interval0 :", "Intervalle0 :", "Interval0 :"}},
    {C, "Label36", {"for slow mode", "pour mode lent", "for slow mode"}},
    {C, "Label16", {"Interval1 :", "Intervalle1 :", "Interval1 :"}},
    {C, "Label37", {"for fast mode", "pour mode rapide", "for fast mode"}},
    {C, "Label68", {"counter :", "compteur :", "counter :"}},
    {C, "GroupBox4", {"GSM", "GSM", "GSM"}},
    {C, "Label8", {"Interval :", "Intervalle :", "Interval :"}},
    {C, "lb_gsm_duration", {"Duration : ", "Durée : ", "Duration : "}},
    {C, "Label10", {"Next On :", "Prochain allumage :", "Next On :"}},
    {C, "lb_gsm_next_off", {"Next Off :", "Prochain arrêt :", "Next Off :"}},
    {C, "lb_counter", {"counter :", "compteur :", "counter :"}},
    {C, "gb_flash", {"Flash", "Flash", "Flash"}},
    {C, "Label24", {"Occupied :", "Occupation :", "Occupied :"}},
    {C, "Label25", {"Size :", "Taille :", "Size :"}},
    {C, "Label28", {"[bytes]", "[octets]", "[bytes]"}},
    {C, "lb412", {"next download address :", "prochaine adresse de téléchargement :", "next download address :"}},
    // System Configuration.
    {C, "ts_sys_config", {"System Configuration", "Configuration Système", "System Configuration"}},
    {C, "gb_time", {"Time", "Heure", "Time"}},
    {C, "bt_setTime", {"Set time to PC time", "Mettre à l'heure du PC", "Set time to PC time"}},
    {C, "bt_quicksync", {"Quick Sync [Ctrl+Y]", "Synchro rapide [Ctrl+Y]", "Quick Sync [Ctrl+Y]"}},
    {C, "Label6", {"PCs current time", "actuel temps PC :", "PCs current time"}},
    {C, "GroupBox11", {"Alarm counters", "Compteurs d'alarmes", "Alarm counters"}},
    {C, "Button1", {"Clr Alarms Cnt", "RAZ compteurs alarmes", "Clr Alarms Cnt"}},
    {C, "gb_gsm", {"GSM", "GSM", "GSM"}},
    {C, "Label23", {"YYYY", "AAAA", "YYYY"}},
    {C, "Label26", {"MM", "MM", "MM"}},
    {C, "Label27", {"DD", "JJ", "DD"}},
    {C, "Label33", {"hh", "hh", "hh"}},
    {C, "Label34", {"mm", "mm", "mm"}},
    {C, "Label35", {"ss", "ss", "ss"}},
    {C, "timezone_gsm_next", {"TimeZone", "LapsTemps", "TimeZone"}},
    {C, "bt_gsm_next",
     {"Set next GSM on time [Ctrl-B]", "Régler prochain allumage GSM [Ctrl-B]", "Set next GSM on time [Ctrl-B]"}},
    {C, "bt_gsm_enable", {"GSM enable", "Activer GSM", "GSM enable"}},
    {C, "bt_gsm_disable", {"GSM disable", "Désactiver GSM", "GSM disable"}},
    {C, "bt_gsm_on", {"GSM on now !", "Allumer GSM maintenant !", "GSM on now !"}},
    {C, "bt_sms_now", {"SMS now !", "SMS maintenant !", "SMS now !"}},
    {C, "bt_gsm_off", {"GSM off now !", "Éteindre GSM maintenant !", "GSM off now !"}},
    {C, "bt_gsm_offplus", {"GSM off +15min", "Arrêt GSM +15min", "GSM off +15min"}},
    {C, "GroupBox16", {"EEPROM", "EEPROM", "EEPROM"}},
    {C, "bt_upload",
     {"Upload EEPROM configuration [Ctrl-U]", "Envoyer la configuration EEPROM [Ctrl-U]",
      "Upload EEPROM configuration [Ctrl-U]"}},
    // Acquisitions.
    {C, "ts_acq", {"Acquisitions", "Acquisitions", "Acquisitions"}},
    {C, "GroupBox9", {"Acquisition control", "Contrôle des acquisitions", "Acquisition control"}},
    {C, "bt_acqOn", {"Enable Acquisitions", "Activer les acquisitions", "Enable Acquisitions"}},
    {C, "bt_acqOff", {"Disable Acquisitions", "Désactiver les acquisitions", "Disable Acquisitions"}},
    {C, "bt_slow", {"Force Slow mode", "Forcer mode lent", "Force Slow mode"}},
    {C, "bt_fast", {"Force Fast mode", "Forcer mode rapide", "Force Fast mode"}},
    {C, "GroupBox17", {"Next acquisition", "Prochaine acquisition", "Next acquisition"}},
    {C, "Label63", {"YYYY", "AAAA", "YYYY"}},
    {C, "Label61", {"MM", "MM", "MM"}},
    {C, "Label59", {"DD", "JJ", "DD"}},
    {C, "Label58", {"hh", "hh", "hh"}},
    {C, "Label57", {"mm", "mm", "mm"}},
    {C, "Label55", {"ss", "ss", "ss"}},
    {C, "timezone_acq_next", {"TimeZone", "LapsTemps", "TimeZone"}},
    {C, "bt_acq_next", {"Set Next Acquisition Time", "Régler la prochaine acquisition", "Set Next Acquisition Time"}},
    {C, "GroupBox7", {"Digital outputs", "Sorties numériques", "Digital outputs"}},
    {L, "lbs7", {kOutputsEn, kOutputsFr, kOutputsEn}},
    {L, "lbs6", {kOutputsEn, kOutputsFr, kOutputsEn}},
    {L, "lbs5", {kOutputsEn, kOutputsFr, kOutputsEn}},
    {L, "lbs4", {kOutputsEn, kOutputsEn, kOutputsEn}},
    {L, "lbs3", {kOutputsEn, kOutputsFr, kOutputsEn}},
    {L, "lbs2", {kOutputsEn, kOutputsFr, kOutputsEn}},
    {L, "lbs1", {kOutputsEn, kOutputsFr, kOutputsEn}},
    {C, "bt_outset", {"Update !", "Mise à jour !", "Update !"}},
    {C, "GroupBox12", {"Flash", "Flash", "Flash"}},
    {C, "bt_clr", {"Clear Flash", "Nettoyer Flash", "Clear Flash"}},
    {C, "bt_download_all", {"Download Flash [Ctrl-D]", "Télécharger Flash [Ctrl-D]", "Download Flash [Ctrl-D]"}},
    {C, "bt_acqnow", {"Start Acquisition NOW", "Lancer acquisition MAINTENANT", "Start Acquisition NOW"}},
    // Probes Health.
    {C, "ts_health", {"Probes Health", "Sondes Santé", "Probes Health"}},
    {C, "GroupBox14", {"Digital inputs", "Entrées numériques", "Digital inputs"}},
    {C, "Label47", {"Digital inputs 163 :", "Entrées numériques 163 :", "Digital inputs 163 :"}},
    {C, "GroupBox19", {"Absolute counters", "Compteurs absolus", "Absolute counters"}},
    {C, "Label90", {"Counter 166 :", "Compteur 166 :", "Counter 166 :"}},
    {C, "Label92", {"Counter 167 :", "Compteur 167 :", "Counter 167 :"}},
    {C, "Label88", {"Counter 172 :", "Compteur 172 :", "Counter 172 :"}},
    {C, "Label87", {"Counter 174 :", "Compteur 174 :", "Counter 174 :"}},
    {C, "GroupBox21", {"Relative pulse counters", "Compteurs d'impulsions relatifs", "Relative pulse counters"}},
    {C, "Label53", {"Pulse counter 168 :", "Compteur d'impulsions 168 :", "Pulse counter 168 :"}},
    {C, "Label81", {"Pulse counter 171 :", "Compteur d'impulsions 171 :", "Pulse counter 171 :"}},
    {C, "Label91", {"Pulse counter 173 :", "Compteur d'impulsions 173 :", "Pulse counter 173 :"}},
    {C, "Label89", {"Pulse counter 175 :", "Compteur d'impulsions 175 :", "Pulse counter 175 :"}},
    {C, "GroupBox20", {"Battery", "Batterie", "Battery"}},
    {C, "Label48", {"Battery 160 [V] :", "Batterie 160 [V] :", "Battery 160 [V] :"}},
    {C, "GroupBox5", {"Current inputs", "Entrées courant", "Current inputs"}},
    {C, "Label2", {"Current 161 [mA] :", "Courant 161 [mA] :", "Current 161 [mA] :"}},
    {C, "Label75", {"Current 162 [mA] :", "Courant 162 [mA] :", "Current 162 [mA] :"}},
    {C, "Label93", {"Current 178 [mA] :", "Courant 178 [mA] :", "Current 178 [mA] :"}},
    {C, "Label95", {"Current 179 [mA] :", "Courant 179 [mA] :", "Current 179 [mA] :"}},
    {C, "Label3", {"Current 180 [mA] :", "Courant 180 [mA] :", "Current 180 [mA] :"}},
    {C, "GroupBox18", {"Voltage inputs", "Entrées tension", "Voltage inputs"}},
    {C, "Label84", {"Voltage 169 [V] :", "Tension 169 [V] :", "Voltage 169 [V] :"}},
    {C, "Label86", {"Voltage 170 [V] :", "Tension 170 [V] :", "Voltage 170 [V] :"}},
    {C, "Label83", {"Voltage 176 [V] :", "Tension 176 [V] :", "Voltage 176 [V] :"}},
    {C, "GroupBox15", {"Environment", "Environnement", "Environment"}},
    {C, "Label80", {"Temperature 144 [°C] :", "Température 144 [°C] :", "Temperature 144 [°C] :"}},
    {C, "Label82", {"Temperature 154 [°C] :", "Température 154 [°C] :", "Temperature 154 [°C] :"}},
    {C, "Label79", {"Humidity 149 [%] :", "Humidité 149 [%] :", "Humidity 149 [%] :"}},
    {C, "Label94", {"Pressure 150 [mbar] :", "Pression 150 [mbar] :", "Pressure 150 [mbar] :"}},
    {C, "Label85", {"Conductivity 158 :", "Conductivité 158 :", "Conductivity 158 :"}},
    {C, "GroupBox22", {"Volume 32", "Volume 32", "Volume 32"}},
    {C, "Label77", {"Volume 32 - left :", "Volume 32 - gauche :", "Volume 32 - left :"}},
    {C, "Label98", {"Volume 32 - right :", "Volume 32 - droite :", "Volume 32 - right :"}},
    {C, "bt_health", {"Get Health [Ctrl+H]", "Obtention Santé [Ctrl+H]", "Get Health [Ctrl+H]"}},
    {C, "GroupBox13", {"Fluorometer", "Fluorimètre", "Fluorometer"}},
    {C, "Label50", {"Uranine off [mV] :", "Uranine arrêt [mV] :", "Uranine off [mV] :"}},
    {C, "Label70", {"Uranine on [mV] :", "Uranine marche [mV] :", "Uranine on [mV] :"}},
    {C, "Label52", {"Rhodamine off [mV] :", "Rhodamine arrêt [mV] :", "Rhodamine off [mV] :"}},
    {C, "Label54", {"Rhodamine on [mV] :", "Rhodamine marche [mV] :", "Rhodamine on [mV] :"}},
    {C, "Label62", {"Tinopal off [mV] :", "Tinopal arrêt [mV] :", "Tinopal off [mV] :"}},
    {C, "Label64", {"Tinopal on [mV] :", "Tinopal marche [mV] :", "Tinopal on [mV] :"}},
    {C, "Label66", {"Turbidity off [mV] :", "Turbidité arrêt [mV] :", "Turbidity off [mV] :"}},
    {C, "Label67", {"Turbidity on [mV] :", "Turbidité marche [mV] :", "Turbidity on [mV] :"}},
    {C, "Label72", {"Uranine 145 :", "Uranine 145 :", "Uranine 145 :"}},
    {C, "Label74", {"Rhodamine 146 :", "Rhodamine 146 :", "Rhodamine 146 :"}},
    {C, "Label76", {"Tinopal 147 :", "Tinopal 147 :", "Tinopal 147 :"}},
    {C, "Label78", {"Turbidity 148 :", "Turbidité 148 :", "Turbidity 148 :"}},
    {C, "Label56", {"Conductivity m1/m0 :", "Conductivité m1/m0 :", "Conductivity m1/m0 :"}},
    {C, "Label60", {"Conductivity T:", "Conductivité T:", "Conductivity T:"}},
    // COM configuration.
    {C, "ts_com_config", {"COM configuration", "Configuration COM", "COM configuration"}},
    {C, "GroupBox23",
     {"GSM / GPRS transmission settings", "Réglages de transmission GSM / GPRS", "GSM / GPRS transmission settings"}},
    {C, "Button2", {"Read current COM settings", "Lire les réglages COM actuels", "Read current COM settings"}},
    {C, "Label69", {"GSM interval [s] :", "Intervalle GSM [s] :", "GSM interval [s] :"}},
    {C, "Label71", {"PIN code :", "Code PIN :", "PIN code :"}},
    {C, "Label73", {"HTTP host :", "Hôte HTTP :", "HTTP host :"}},
    {C, "Label117", {"HTTP port :", "Port HTTP :", "HTTP port :"}},
    {C, "Label118", {"HTTP URL :", "URL HTTP :", "HTTP URL :"}},
    {C, "Label99", {"APN user name :", "Utilisateur APN :", "APN user name :"}},
    {C, "Label100", {"APN password :", "Mot de passe APN :", "APN password :"}},
    {C, "Label101", {"APN :", "APN :", "APN :"}},
    {C, "Label96", {"User name :", "Utilisateur :", "User name :"}},
    {C, "lb1451", {"Password :", "Mot de passe :", "Password :"}},
    {C, "Label119", {"GPRS max data size :", "Taille max données GPRS :", "GPRS max data size :"}},
    {C, "Button3",
     {"Upload (Write) COM settings", "Envoyer (écrire) les réglages COM", "Upload (Write) COM settings"}},
    // Com port.
    {C, "ts_COM_port", {"Com port", "port COM", "Com port"}},
    {C, "Label46", {"COM ports", "Ports COM", "COM ports"}},
    {C, "Button4", {"Connect", "Connexion", "Connect"}},
    {C, "Button5", {"disconnect", "déconnexion", "disconnect"}},
    // Radio repeater.
    {C, "ts_vrl", {"VRL 868 Config", "Config VRL 868", "VRL 868 Config"}},
    {C, "Button6", {"Read current configuration", "Lire la configuration actuelle", "Read current configuration"}},
    {C, "Label97", {"ACQ interval [s] :", "Intervalle ACQ [s] :", "ACQ interval [s] :"}},
    {C, "Label65", {"SNR filter :", "Filtre SNR :", "SNR filter :"}},
    {C, "Label102", {"Listen duration :", "Durée d'écoute :", "Listen duration :"}},
    {C, "cb_vrl_acq_duration", {"(not set)", "(non réglée)", "(not set)"}},
    {C, "Label103", {"Radio repeater VRL 868", "Répéteur radio VRL 868", "Radio repeater VRL 868"}},
    {C, "Button7", {"Write configuration", "Écrire la configuration", "Write configuration"}},
    {C, "Button8", {"Listen and Repeat", "Écouter et répéter", "Listen and Repeat"}},
    // Production tester (no German assignments).
    {C, "ts_brisel", {"ts_brisel", "ts_brisel", "ts_brisel"}},
    {C, "Label104", {"Serial number :", "Numéro de série :", nullptr}},
    {C, "bt_brisel_start", {"Start !", "Début !", nullptr}},
    {C, "Label107", {"PC :", "PC :", nullptr}},
    {C, "Label116", {"Reset :", "Reset :", nullptr}},
    {C, "Label114", {"Consumption :", "Consommation :", nullptr}},
    {C, "Label115", {"Consumption value :", "Valeur consommation :", nullptr}},
    {C, "Label108", {"SNR :", "SNR :", nullptr}},
    {C, "Label109", {"Power :", "Alimentation :", nullptr}},
    {C, "Label113", {"Power VBAT :", "Alimentation VBAT :", nullptr}},
    {C, "Label112", {"Power VDD :", "Alimentation VDD :", nullptr}},
    {C, "Label106", {"RF :", "RF :", nullptr}},
    {C, "Label111", {"RF RSSI :", "RSSI RF :", nullptr}},
    {C, "Label110", {"Wait :", "Attente :", nullptr}},
    // KSN-2.
    {C, "tb_ksn2", {"KSN-2", "KSN-2", "KSN-2"}},
    {C, "Label123", {"Air Temperature", "Température Air", "Air Temperature"}},
    {C, "Label124", {"Ground Temperature", "Température Sol", "Ground Temperature"}},
    {C, "Label125", {"Tube Pression", "Pression Tube", "Tube Pression"}},
    {C, "Label126", {"Reference Pression", "Pression Référence", "Reference Pression"}},
    {C, "Button9", {"Acquisition", "Acquisition", "Acquisition"}},
    {C, "Button10", {"Transmition", "Transmission", "Transmition"}},
};

// ---------------------------------------------------------------------------
// Station choice
// ---------------------------------------------------------------------------

constexpr Trow kStationChoiceRows[] = {
    {C, "Label1",
     {"Please Choose a Station to Call", "SVP Choisir une Station a Appeler", "Bitte eine Station zum Anrufen wählen"}},
    {C, "bt_connect", {"Connect", "Connexion", "Verbinden"}},
    {C, "bt_reload", {"Reload Setup [F5]", "Rechargement des reglages [F5]", "Einstellungen neu laden [F5]"}},
    {C, "bt_load", {"Load Setup...[F3]", "Chargement des reglages...[F3]", "Einstellungen laden...[F3]"}},
};

// ---------------------------------------------------------------------------
// Download choice
// ---------------------------------------------------------------------------

constexpr Trow kDownloadChoiceRows[] = {
    {C, "Label1", {"Start Address", "Adresse départ", "Startadresse"}},
    {C, "Label2", {"Count", "Compteur", "Anzahl"}},
    {C, "bt_range", {"Range", "Gamme", "Bereich"}},
    {C, "bt_up_to", {"up to the end", "Jusqu'à la fin", "up to the end"}},
    {C, "bt_all", {"Download All", "Tout Charger", "Download All"}},
    {C, "Button1", {"Incremental", "Incrément", "Incremental"}},
    {C, "bt_cancel", {"Cancel", "Annuler", "Cancel"}},
};

// A half-open range [begin, end) over one window's rows. Both pointers are null for a window with
// no rows, so a loop over it runs zero times.
struct Trows {
  const Trow* begin;
  const Trow* end;
};

// Maps a window to its rows. Every enumerator has a case that returns, so the trailing return is
// reached only for a value outside the enumeration, and it gives an empty range.
Trows rowsOf(Tlanguage_window window) {
  switch (window) {
    case Tlanguage_window::kMain:
      return {std::begin(kMainRows), std::end(kMainRows)};
    case Tlanguage_window::kStationChoice:
      return {std::begin(kStationChoiceRows), std::end(kStationChoiceRows)};
    case Tlanguage_window::kDownloadChoice:
      return {std::begin(kDownloadChoiceRows), std::end(kDownloadChoiceRows)};
  }
  // Empty range: both callers then loop zero times and return an empty vector.
  return {nullptr, nullptr};
}

}  // namespace

// Builds the table by walking the window's rows in order and keeping one column of each. For
// example, German (3) reads text[2] of every row. The thirteen tester rows of the main window have
// a null German column and are skipped, which leaves 162 captions and the 7 list rebuilds. Row
// order is kept, so the assignments are carried out in the order they are listed above.
std::vector<Tlanguage_assignment> languageTable(Tlanguage_window window, int language) {
  std::vector<Tlanguage_assignment> table;
  // The range check must come before text[language - 1] is read. Language 0 would index -1 and
  // language 4 would index 3, both outside the three-element array. Either one now gives an empty
  // table instead.
  if (language < kLanguageEnglish || language > kLanguageGerman) return table;
  const Trows rows = rowsOf(window);
  for (const Trow* row = rows.begin; row != rows.end; ++row) {
    // Only pointers to static string literals are copied into the result, which is why the
    // returned texts stay valid for the whole run.
    const char* text = row->text[language - 1];
    // A null column adds nothing, so the table for a language can be shorter than the window's row
    // count.
    if (text != nullptr) table.push_back({row->kind, row->component, text});
  }
  return table;
}

// Lists component names from the rows of every language, whatever their text. This includes the
// tester rows, which the German table leaves out. Each name is kept once, at the position of its
// first row.
std::vector<const char*> languageComponents(Tlanguage_window window) {
  std::vector<const char*> names;
  const Trows rows = rowsOf(window);
  for (const Trow* row = rows.begin; row != rows.end; ++row) {
    bool known = false;
    // Names are compared by content with strcmp, not by pointer, because two identical literals
    // need not share an address. Once known is true, the || short-circuit skips the remaining
    // comparisons. The scan is linear for each row, which is quadratic over the window, and that
    // stays small at these table sizes.
    for (const char* name : names) known = known || std::strcmp(name, row->component) == 0;
    if (!known) names.push_back(row->component);
  }
  return names;
}
