<?php
// The library as velmora's "list" file holds it, for the site's pages.
// The file is read only from the program folder; nothing a visitor sends
// ever becomes a path.

declare(strict_types=1);

const SITE_TITLE = 'Video Library';
// The heading of the videos that are in no category.
const SITE_OTHER_VIDEOS = 'Other videos';

// The program folder is the one that holds "script/".
function site_folder(): string
{
    return dirname(__DIR__, 2);
}

function h(string $text): string
{
    return htmlspecialchars($text, ENT_QUOTES | ENT_SUBSTITUTE | ENT_HTML5, 'UTF-8');
}

// Windows-1252 for the bytes 128 to 159 that differ from Latin-1; the five
// it leaves undefined keep their own value.
function site_cp1252_high(): array
{
    static $map = null;
    if ($map === null) {
        $codes = [0x20AC, 0x81, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D, 0x017D, 0x8F,
                  0x90, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D, 0x017E, 0x0178];
        $map = [];
        foreach ($codes as $i => $code) {
            $map[site_utf8_char(0x80 + $i)] = site_utf8_char($code);
        }
    }
    return $map;
}

function site_utf8_char(int $code): string
{
    if ($code < 0x80) {
        return chr($code);
    }
    if ($code < 0x800) {
        return chr(0xC0 | $code >> 6) . chr(0x80 | $code & 0x3F);
    }
    if ($code < 0x10000) {
        return chr(0xE0 | $code >> 12) . chr(0x80 | $code >> 6 & 0x3F) . chr(0x80 | $code & 0x3F);
    }
    return chr(0xF0 | $code >> 18) . chr(0x80 | $code >> 12 & 0x3F) . chr(0x80 | $code >> 6 & 0x3F)
        . chr(0x80 | $code & 0x3F);
}

// The file's texts are 8-bit Windows-1252: a raw byte 128-255 is that code
// page's letter, and so is a character reference of such a value; larger
// references are Unicode code points, which the parser already decodes.
function site_bytes_to_utf8(string $raw): string
{
    static $bytes = null;
    if ($bytes === null) {
        $bytes = [];
        $high = site_cp1252_high();
        for ($b = 0x80; $b <= 0xFF; ++$b) {
            $latin = site_utf8_char($b);
            $bytes[chr($b)] = $high[$latin] ?? $latin;
        }
    }
    return strtr($raw, $bytes);
}

function site_text(string $parsed): string
{
    return strtr($parsed, site_cp1252_high());
}

// Element and attribute names count without regard to letter case, and the
// last of several alike wins, as in the program.
function site_attribute(DOMElement $e, string $name): string
{
    $value = '';
    foreach ($e->attributes as $a) {
        if (strcasecmp($a->nodeName, $name) === 0) {
            $value = $a->nodeValue;
        }
    }
    return site_text((string)$value);
}

function site_child_text(DOMElement $e, string $name): string
{
    $value = '';
    foreach ($e->childNodes as $c) {
        if ($c instanceof DOMElement && strcasecmp($c->nodeName, $name) === 0) {
            $value = $c->textContent;
        }
    }
    return site_text($value);
}

// A storage name from the file is used only when it is one plain name.
function site_safe_name(string $name): bool
{
    return $name !== '' && $name[0] !== '.' && strpbrk($name, "/\\\0") === false && strlen($name) <= 255;
}

function site_url(string ...$segments): string
{
    return '/' . implode('/', array_map('rawurlencode', $segments));
}

function site_video(DOMElement $e, string $id, ?string $folder): array
{
    $uri = site_child_text($e, 'uri');
    $thumb = site_child_text($e, 'thumb');
    $video = [
        'id' => $id,
        'name' => site_child_text($e, 'name'),
        'comment' => site_child_text($e, 'comment'),
        'thumb' => null,
        'file' => null,
        'path' => null,
    ];
    if ($folder !== null && !site_safe_name($folder)) {
        return $video;
    }
    $segments = $folder === null ? ['video'] : ['video', $folder];
    // A thumbnail whose file is gone would show as a broken picture: the
    // pages draw a placeholder instead.
    if (site_safe_name($thumb . '.jpg')
        && is_file(site_folder() . '/' . implode('/', array_merge($segments, [$thumb . '.jpg'])))) {
        $video['thumb'] = site_url(...$segments, ...[$thumb . '.jpg']);
    }
    if (site_safe_name($uri . '.flv')) {
        $video['file'] = site_url(...$segments, ...[$uri . '.flv']);
        $video['path'] = site_folder() . '/' . implode('/', array_merge($segments, [$uri . '.flv']));
    }
    return $video;
}

// ['state' => 'ok' | 'missing' | 'empty' | 'broken', 'entries' => [...]];
// an entry is a category with its videos or a top-level video. Ids are
// positions: "E" for the E-th entry, "E-I" for the I-th video of category E.
function site_library(): array
{
    $file = site_folder() . '/list';
    if (!file_exists($file)) {
        return ['state' => 'missing', 'entries' => []];
    }
    // A pipe or a device would block the page; only a plain file is read.
    if (!is_file($file) || !is_readable($file)) {
        return ['state' => 'broken', 'entries' => []];
    }
    $raw = @file_get_contents($file);
    if ($raw === false) {
        return ['state' => 'broken', 'entries' => []];
    }
    if (trim($raw) === '') {
        return ['state' => 'empty', 'entries' => []];
    }
    $doc = new DOMDocument();
    $previous = libxml_use_internal_errors(true);
    $loaded = $doc->loadXML(site_bytes_to_utf8($raw), LIBXML_NONET | LIBXML_NOBLANKS);
    libxml_clear_errors();
    libxml_use_internal_errors($previous);
    // The program never writes entity declarations; one found here is not
    // expanded into the page but refused.
    if (!$loaded || !$doc->documentElement || ($doc->doctype && $doc->doctype->entities->length > 0)) {
        return ['state' => 'broken', 'entries' => []];
    }
    $entries = [];
    foreach ($doc->documentElement->childNodes as $node) {
        if (!$node instanceof DOMElement) {
            continue;
        }
        $type = $node->getAttribute('type');
        $id = (string)count($entries);
        if ($type === 'category') {
            $folder = site_attribute($node, 'path');
            $videos = [];
            foreach ($node->childNodes as $child) {
                if ($child instanceof DOMElement && $child->getAttribute('type') === 'item') {
                    $videos[] = site_video($child, $id . '-' . count($videos), $folder);
                }
            }
            $entries[] = [
                'kind' => 'category',
                'name' => site_attribute($node, 'name'),
                'caption' => site_attribute($node, 'caption'),
                'videos' => $videos,
            ];
        } elseif ($type === 'item') {
            $entries[] = ['kind' => 'video'] + site_video($node, $id, null);
        }
    }
    return ['state' => 'ok', 'entries' => $entries];
}

function site_find_video(array $entries, string $id): ?array
{
    if (preg_match('/^(0|[1-9][0-9]{0,8})(?:-(0|[1-9][0-9]{0,8}))?$/D', $id, $m) !== 1) {
        return null;
    }
    $entry = $entries[(int)$m[1]] ?? null;
    if ($entry === null) {
        return null;
    }
    if (!isset($m[2])) {
        return $entry['kind'] === 'video' ? $entry : null;
    }
    if ($entry['kind'] !== 'category') {
        return null;
    }
    $video = $entry['videos'][(int)$m[2]] ?? null;
    return $video === null ? null : $video + ['category' => $entry['name']];
}

function site_size(?string $path): ?string
{
    if ($path === null || !is_file($path)) {
        return null;
    }
    $bytes = filesize($path);
    if ($bytes === false) {
        return null;
    }
    $units = ['bytes', 'KB', 'MB', 'GB', 'TB'];
    $size = (float)$bytes;
    $unit = 0;
    while ($size >= 1024 && $unit < count($units) - 1) {
        $size /= 1024;
        ++$unit;
    }
    return $unit === 0 ? $bytes . ' bytes' : number_format($size, 1) . ' ' . $units[$unit];
}

function site_head(string $title): void
{
    echo "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n",
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n",
        '<title>', h($title), "</title>\n",
        "<link rel=\"stylesheet\" href=\"/script/style.css\">\n</head>\n<body>\n",
        '<header><a class="home" href="/index">', h(SITE_TITLE), "</a></header>\n<main>\n";
}

function site_foot(): void
{
    echo "</main>\n</body>\n</html>\n";
}

function site_notice(string $title, string $text): void
{
    site_head($title);
    echo '<h1>', h($title), "</h1>\n<p class=\"notice\">", h($text), "</p>\n";
    site_foot();
}

function site_comment(string $comment): string
{
    return nl2br(h(str_replace("\r\n", "\n", $comment)), false);
}
