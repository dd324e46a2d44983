// Handlers whose parts are not built yet. Each does nothing until its part replaces it here; the action
// table test lists them as pending.
#include "sitzung/sitzung.h"

namespace tandril::sitzung {

void Sitzung::dateiKanalAuf(std::shared_ptr<rtc::DatenKanal>) {}
void Sitzung::dateiSteuer(const std::string&) {}
void Sitzung::dateiVerbindungWeg() {}
void Sitzung::sendeDatei() {}
void Sitzung::beantworteDatei(bool) {}
void Sitzung::brichDateiAb() {}
void Sitzung::zeigeDatei(std::int64_t) {}

}  // namespace tandril::sitzung
