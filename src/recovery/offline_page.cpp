/*
 * Builds the replacement pages as complete HTML strings. The offline page starts from an embedded
 * template, whose placeholders are filled with localized text, the address and an inlined logo;
 * the empty page is a constant. Nothing is kept between calls.
 */
#include "recovery/offline_page.h"

#include <string>
#include <string_view>

#include "core/assets.h"
#include "core/base64.h"
#include "core/html_text.h"

namespace quorvel::recovery {

namespace {

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  // The search resumes behind the inserted value, so a value holding its own placeholder cannot
  // loop forever.
  for (auto at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

MessageKey sentence_for(OfflineReason reason) {
  switch (reason) {
    case OfflineReason::NotPrivate:
      return MessageKey::OfflineNotPrivate;
    case OfflineReason::KeepsEnding:
      return MessageKey::OfflineKeepsEnding;
    case OfflineReason::Unreachable:
      return MessageKey::OfflineUnreachable;
  }
  return MessageKey::OfflineUnreachable;
}

}  // namespace

std::string offline_page_html(Language language, OfflineReason reason, const url::Url& address) {
  const auto page = assets::find("/offline.html");
  const auto logo = assets::find("/quorvel-logo.png");
  // Without the template the text stays empty, the replacements find nothing and an empty string
  // is returned.
  std::string html = page ? std::string(page->begin(), page->end()) : std::string();
  // The logo travels inside the page: the document has no origin to fetch it from.
  std::string logo_uri = "data:image/png;base64,";
  if (logo) logo_uri += base64::encode(*logo);
  // Substituted values never contain a placeholder, so the order cannot matter.
  replace_all(html, "{{lang}}", language_tag(language));
  replace_all(html, "{{message}}", html_escape(text_in(language, sentence_for(reason))));
  replace_all(html, "{{try_again}}", html_escape(text_in(language, MessageKey::TryAgain)));
  // Escaping keeps characters such as & and quotes in the address from being read as markup.
  replace_all(html, "{{address}}", html_escape(address.href()));
  // Goes in unescaped: the base64 alphabet has no character special to HTML.
  replace_all(html, "{{logo}}", logo_uri);
  return html;
}

std::string empty_page_html() {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><style>html,body{background:"
         "transparent;margin:0}</style></head><body></body></html>";
}

}  // namespace quorvel::recovery
