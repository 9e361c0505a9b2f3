/*
 * Holds the application's own texts in one constant table and picks from it by message and
 * language. The platform's list of preferred names is reduced to a Language, which selects the
 * column, while the MessageKey selects the row. Both enums are used as indexes, so their
 * declaration order is part of the table's layout. Nothing is remembered between calls, and the
 * returned views point at string literals, so they stay valid for the life of the process.
 */
#include "core/catalog.h"

#include <array>
#include <cstddef>

namespace quorvel {

namespace {

// Derived from the last enumerator, so a key added after TrayWebSandboxOff has to replace it here,
// otherwise its row does not fit the table. A key added in the middle without its row still
// compiles: the rows behind it move up by one key, and the last row is left with empty texts.
constexpr std::size_t kMessageCount =
    static_cast<std::size_t>(MessageKey::TrayWebSandboxOff) + 1;

// One row per MessageKey in declaration order; columns Japanese, English, Vietnamese.
// UTF-8, Vietnamese precomposed. "{version}" is substituted by the caller.
constexpr std::array<std::array<std::string_view, 3>, kMessageCount> kTexts{{
    // OpenApp
    {"quorvel を開く", "Open quorvel", "Mở quorvel"},
    // CreateRequest
    {"リクエストを作る", "Create a request", "Tạo yêu cầu"},
    // AddTask
    {"タスクを追加", "Add a task", "Thêm công việc"},
    // AddTaskShortcutUnavailable
    {"タスクを追加（ショートカット利用不可）", "Add a task (shortcut unavailable)",
     "Thêm công việc (không dùng được phím tắt)"},
    // ViewNow
    {"いま見る", "View now", "Xem ngay"},
    // Notifications
    {"通知", "Notifications", "Thông báo"},
    // CheckForUpdates
    {"アップデートを確認", "Check for Updates", "Kiểm tra bản cập nhật"},
    // CheckingForUpdates
    {"アップデートを確認中…", "Checking for Updates…", "Đang kiểm tra bản cập nhật…"},
    // RestartToUpdate
    {"再起動してアップデート（{version}）", "Restart to Update ({version})",
     "Khởi động lại để cập nhật ({version})"},
    // UpToDateTitle
    {"quorvel は最新です", "quorvel is up to date", "quorvel đã là bản mới nhất"},
    // UpToDateBody
    {"お使いのバージョン {version} が最新です。", "You have the latest version ({version}).",
     "Bạn đang dùng phiên bản mới nhất ({version})."},
    // UpdateCheckFailedTitle
    {"アップデートを確認できませんでした", "Couldn't check for updates",
     "Không thể kiểm tra bản cập nhật"},
    // UpdateCheckFailedBody
    {"インターネットへの接続を確かめて、もう一度お試しください。",
     "Check your internet connection and try again.", "Hãy kiểm tra kết nối internet rồi thử lại."},
    // OpenDownloadPage
    {"ダウンロードページを開く", "Open Download Page", "Mở trang tải xuống"},
    // Close
    {"閉じる", "Close", "Đóng"},
    // UpdatesWhereInstalledTitle
    {"アップデートはインストール元から届きます", "Updates come from where quorvel was installed",
     "Bản cập nhật đến từ nơi đã cài đặt quorvel"},
    // UpdatesWhereInstalledBody
    {"この quorvel（{version}）はシステムまたはパッケージマネージャーでインストールされたため、"
     "自分ではアップデートしません。インストール元からアップデートしてください。",
     "This copy of quorvel ({version}) was installed by your system or package manager, so it "
     "does not update itself. Get updates from there.",
     "Bản quorvel này ({version}) được cài đặt bởi hệ thống hoặc trình quản lý gói nên không tự "
     "cập nhật. Hãy cập nhật từ nơi đó."},
    // OpenAtLogin
    {"ログイン時に起動", "Open at Login", "Mở khi đăng nhập"},
    // StillRunningTitle
    {"quorvel は動作中です", "quorvel is still running", "quorvel vẫn đang chạy"},
    // StillRunningBody
    {"Ctrl+Shift+Space "
     "でいつでもタスクを追加できます。終了は通知領域のアイコンを右クリックしてください。",
     "Press Ctrl+Shift+Space to add a task anytime. To quit, right-click the icon in the system "
     "tray.",
     "Nhấn Ctrl+Shift+Space để thêm công việc bất cứ lúc nào. Để thoát, nhấp chuột phải vào biểu "
     "tượng trong khay hệ thống."},
    // Quit
    {"終了", "Quit", "Thoát"},
    // OfflineUnreachable
    {"いまサービスに接続できません。接続が戻ると自動でつなぎ直します。",
     "quorvel can't reach the service right now. It will reconnect by itself.",
     "Hiện không thể kết nối tới dịch vụ. quorvel sẽ tự kết nối lại."},
    // OfflineNotPrivate
    {"この接続ではプライバシーが保護されません。quorvel はこのページを開きません。",
     "This connection is not private, so quorvel won't open the page.",
     "Kết nối này không phải là kết nối riêng tư, nên quorvel sẽ không mở trang."},
    // OfflineKeepsEnding
    {"ページが何度も止まったため、表示を中断しました。",
     "The page stopped working several times, so quorvel paused it.",
     "Trang đã ngừng hoạt động nhiều lần nên quorvel đã tạm dừng."},
    // TryAgain
    {"再試行", "Try again", "Thử lại"},
    // AddTaskShortcutDescription
    {"クイックキャプチャでタスクを追加", "Add a task with quick capture",
     "Thêm công việc bằng ghi nhanh"},
    // TaskPreviewShortcutDescription
    {"タスクのプレビューを表示", "Show the task preview", "Hiện bản xem trước công việc"},
    // OpenLinkInBrowser
    {"ブラウザでリンクを開く", "Open Link in Browser", "Mở liên kết trong trình duyệt"},
    // FindInPage
    {"ページ内を検索", "Find in page", "Tìm trong trang"},
    // FindOneMatch
    {"1 件", "1 match", "1 kết quả"},
    // FindMatches
    {"{count} 件", "{count} matches", "{count} kết quả"},
    // FindNoMatches
    {"見つかりません", "No matches", "Không tìm thấy"},
    // FindPrevious
    {"前へ", "Previous", "Trước"},
    // FindNext
    {"次へ", "Next", "Tiếp"},
    // SplashStarting
    {"quorvel を起動しています", "quorvel is starting", "quorvel đang khởi động"},
    // MainWindowDescription
    {"quorvel のメインウィンドウ", "quorvel main window", "Cửa sổ chính của quorvel"},
    // CaptureWindowDescription
    {"クイックキャプチャ", "Quick capture", "Ghi nhanh"},
    // QuickWindowDescription
    {"クイック作成", "Quick composer", "Soạn nhanh"},
    // PreviewWindowDescription
    {"タスクのプレビュー", "Task preview", "Xem trước công việc"},
    // NotifyWindowDescription
    {"quorvel の通知", "quorvel notifications", "Thông báo của quorvel"},
    // TrayUpdateReady
    {"アップデートの準備ができました（{version}）", "Update ready ({version})",
     "Bản cập nhật đã sẵn sàng ({version})"},
    // TrayShortcutUnavailable
    {"「タスクを追加」のショートカットは利用できません", "The Add a task shortcut is unavailable",
     "Không dùng được phím tắt Thêm công việc"},
    // TrayWebSandboxOff
    {"ウェブページがサンドボックスなしで動いているため、ほかのサイトはブラウザで開きます",
     "Web pages run without their sandbox, so other sites open in your browser",
     "Trang web đang chạy không có hộp cát bảo vệ, nên các trang khác sẽ mở trong trình duyệt"},
}};

// Changes only the ASCII letters, whatever the process locale is, so a locale with other case
// rules for "I" cannot spoil the comparison of language codes.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view language_tag(Language language) {
  switch (language) {
    case Language::English:
      return "en";
    case Language::Vietnamese:
      return "vi";
    case Language::Japanese:
      return "ja";
  }
  // Reached only with a value outside the enum. The recursion ends after one step because
  // default_language has a case above.
  return language_tag(default_language);
}

// Only the first name counts: "fr-FR" followed by "en" gives default_language, not English.
// "VI-vn" is cut to "VI", lowered to "vi" and matches Vietnamese. An empty list or an empty first
// name also ends at the default.
Language language_from_names(std::span<const std::string> names) {
  if (names.empty()) return default_language;
  std::string_view first = names.front();
  const auto cut = first.find_first_of("-_");
  if (cut != std::string_view::npos) first = first.substr(0, cut);
  std::string code;
  code.reserve(first.size());
  for (char c : first) code += ascii_lower(c);
  // The tags from language_tag double as the codes to match. A new Language needs an entry in this
  // list as well as a tag and a column in kTexts; without the entry it is never chosen from the
  // user's preferences.
  for (const Language language : {Language::Japanese, Language::English, Language::Vietnamese}) {
    if (code == language_tag(language)) return language;
  }
  return default_language;
}

Language preferred_language(const shell::SystemFacts& system) {
  const std::vector<std::string> names = system.preferred_language_names();
  return language_from_names(names);
}

// The enum values are the indexes: ViewNow is row 4 and English column 1, which gives "View now".
// Placeholders such as "{version}" come back as they are, for the caller to fill in.
std::string_view text_in(Language language, MessageKey key) {
  const auto row = static_cast<std::size_t>(key);
  const auto column = static_cast<std::size_t>(language);
  // The casts are to an unsigned type, so a negative value turns into a huge index and is caught
  // here too. The result is then an empty view rather than a read outside the table.
  if (row >= kTexts.size() || column >= 3) return {};
  return kTexts[row][column];
}

// Asks the platform again on each call, so two calls can answer in different languages if the
// preference changes in between. Texts that must agree can share one preferred_language result
// through text_in.
std::string_view localized_text(const shell::SystemFacts& system, MessageKey key) {
  return text_in(preferred_language(system), key);
}

}  // namespace quorvel
