<?php
// The library's front page: every category with its videos, and the videos
// at the top level, in the order the library keeps them.

declare(strict_types=1);
require __DIR__ . '/inc/site.php';

$library = site_library();
if ($library['state'] === 'missing' || $library['state'] === 'empty') {
    site_notice(SITE_TITLE, 'No videos are shared yet. Add videos in velmora and they show here.');
    return;
}
if ($library['state'] === 'broken') {
    site_notice(SITE_TITLE, 'The library cannot be shown right now. Please try again later.');
    return;
}

function video_card(array $video): void
{
    $link = '/video.php?id=' . h($video['id']);
    echo '<li class="video"><a href="', $link, '">';
    if ($video['thumb'] !== null) {
        echo '<img src="', h($video['thumb']), '" width="120" height="90" alt="">';
    } else {
        echo '<span class="nothumb"></span>';
    }
    echo '<span class="name">', h($video['name'] !== '' ? $video['name'] : 'Untitled'), '</span></a>';
    if ($video['comment'] !== '') {
        echo '<p class="comment">', site_comment($video['comment']), '</p>';
    }
    echo "</li>\n";
}

site_head(SITE_TITLE);
echo '<h1>', h(SITE_TITLE), "</h1>\n";
if (!$library['entries']) {
    echo "<p class=\"notice\">No videos are shared yet. Add videos in velmora and they show here.</p>\n";
}
// Videos outside any category, under a heading of their own, so that they
// never look like part of the category before them.
function loose_videos(array $videos): void
{
    echo "<section class=\"category\">\n<h2>", h(SITE_OTHER_VIDEOS), "</h2>\n<ul class=\"videos\">\n";
    array_map('video_card', $videos);
    echo "</ul>\n</section>\n";
}

$loose = [];
foreach ($library['entries'] as $entry) {
    if ($entry['kind'] === 'video') {
        $loose[] = $entry;
        continue;
    }
    if ($loose) {
        loose_videos($loose);
        $loose = [];
    }
    echo "<section class=\"category\">\n<h2>", h($entry['name'] !== '' ? $entry['name'] : 'Untitled'), "</h2>\n";
    if ($entry['caption'] !== '') {
        echo '<p class="caption">', h($entry['caption']), "</p>\n";
    }
    if ($entry['videos']) {
        echo "<ul class=\"videos\">\n";
        array_map('video_card', $entry['videos']);
        echo "</ul>\n";
    } else {
        echo "<p class=\"notice\">No videos in this category yet.</p>\n";
    }
    echo "</section>\n";
}
if ($loose) {
    loose_videos($loose);
}
site_foot();
