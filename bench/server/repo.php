<?php
// The baseline the server benchmark compares against: the report endpoint as an operator would
// write it in PHP behind nginx and php-fpm, storing one row per report in SQLite.
header('Content-Type: application/json; charset=utf-8');

function answer(int $status, array $body): void
{
    http_response_code($status);
    echo json_encode($body);
    exit;
}

if ($_SERVER['REQUEST_METHOD'] !== 'POST') {
    answer(405, ['error' => 'POST only']);
}
$keys = ['3c9e1a7d5b0f2e8c4a6d1b9f7e3c5a20'];
if (!in_array($_POST['appkey'] ?? '', $keys, true)) {
    answer(403, ['error' => 'unknown application key']);
}
$version = $_POST['version'] ?? '';
$content = filter_var($_POST['content'] ?? '', FILTER_VALIDATE_INT);
$other = filter_var($_POST['other'] ?? '', FILTER_VALIDATE_INT);
$color = $_POST['color'] ?? '';
if (!preg_match('/^[0-9A-Za-z._-]{1,16}$/', $version) || $content === false || $other === false
    || ($color !== 'Color(0xffffffff)' && $color !== 'Color(0xff000000)')) {
    answer(400, ['error' => 'malformed report']);
}

// A persistent connection per PHP child: closing the last connection to a WAL database would
// checkpoint it on every request.
$db = new PDO('sqlite:' . getenv('ZANBO_REPORTS_DB'), null, null, [PDO::ATTR_PERSISTENT => true]);
$db->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_EXCEPTION);
$db->exec('PRAGMA busy_timeout = 10000');
$db->exec('PRAGMA synchronous = NORMAL');
$insert = $db->prepare('INSERT INTO reports (at, version, content, other, white) VALUES (?, ?, ?, ?, ?)');
$insert->execute([time(), $version, $content, $other, $color === 'Color(0xffffffff)' ? 1 : 0]);
answer(200, ['ok' => true]);
