#include "ui/internal/server.h"

namespace korvo::ui {

// Until the console page itself comes, "/" shows where it will be and already carries the
// token where that page reads it.
const char kPage[] = R"(<!doctype html>
<html lang="ar" dir="rtl">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="korvo-token" content="__KORVO_TOKEN__">
<title>كورفو · korvo</title>
</head>
<body>
<h1>كورفو · korvo</h1>
<p data-ar>واجهة التحكّم الكاملة في الطريق.</p>
<p data-en lang="en" dir="ltr">The full console page is on its way.</p>
</body>
</html>
)";

}  // namespace korvo::ui
