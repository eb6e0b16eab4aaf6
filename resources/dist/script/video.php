<?php
// One video's page. The id only picks an entry of the library; the files
// linked are those the library names.

declare(strict_types=1);
require __DIR__ . '/inc/site.php';

$library = site_library();
$video = site_find_video($library['entries'], (string)($_GET['id'] ?? ''));
if ($video === null) {
    site_notice('Not found', 'There is no such video in the library.');
    return;
}

$name = $video['name'] !== '' ? $video['name'] : 'Untitled';
site_head($name . ' - ' . SITE_TITLE);
if (isset($video['category'])) {
    echo '<p class="category-name">', h($video['category'] !== '' ? $video['category'] : 'Untitled'), "</p>\n";
}
echo '<h1>', h($name), "</h1>\n<div class=\"detail\">\n";
if ($video['thumb'] !== null) {
    echo '<img src="', h($video['thumb']), '" width="120" height="90" alt="">', "\n";
} else {
    echo '<span class="nothumb"></span>', "\n";
}
echo "<div>\n";
if ($video['comment'] !== '') {
    echo '<p class="comment">', site_comment($video['comment']), "</p>\n";
}
$size = site_size($video['path']);
if ($video['file'] !== null && $size !== null) {
    echo '<p class="size">Size: ', h($size), "</p>\n",
        '<p><a class="download" href="', h($video['file']), '" download>Download the video</a> ',
        "<span class=\"hint\">(an FLV file: browsers don't play it, so download it and open it in a video player)</span></p>\n";
} else {
    echo "<p class=\"notice\">The video file is missing.</p>\n";
}
echo "</div>\n</div>\n";
site_foot();
