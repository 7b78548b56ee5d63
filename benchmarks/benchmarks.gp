# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

# Chart of docs/benchmarks.png: ns per entry against map size for the three
# JSON writers, one panel per Qt build, on the same axes so that the panels
# compare at a glance. benchmarks/run sets datafile and outfile; report.py
# writes datafile.'.gp' with the panels' titles and the range of the data.
load datafile.'.gp'
set terminal pngcairo size (panels > 1 ? 1500 : 960),640 font "DejaVu Sans,11"
set output outfile
set xlabel "entries in the map"
set ylabel "ns per entry (lower is better)"
set logscale x 10
set logscale y 2
set format x "10^{%L}"
set xrange [5:2000000]
set yrange [ymin:ymax]
set ytics (50, 100, 200, 400, 800, 1600, 3200, 6400, 12800)
set grid xtics ytics mytics lc rgb "#dddddd"
set key inside left center vertical box opaque spacing 1.1 samplen 3
set style line 1 lc rgb "#1f77b4" lw 2.5 pt 7 ps 1.2
set style line 2 lc rgb "#d62728" lw 2.5 pt 5 ps 1.2
set style line 3 lc rgb "#2ca02c" lw 2.5 pt 9 ps 1.4
set style line 4 lc rgb "#1f77b4" lw 1.5 dt 2 pt 6 ps 1.2
set style line 5 lc rgb "#d62728" lw 1.5 dt 2 pt 4 ps 1.2
set style line 6 lc rgb "#2ca02c" lw 1.5 dt 2 pt 8 ps 1.4
set multiplot layout 1,panels title "Capability map to JSON text: time per entry" font ",13"
do for [p=1:panels] {
    set title value(sprintf("panel_title_%d", p))
    b = 1 + (p - 1) * 6
    plot datafile using 1:(column(b + 1)) with linespoints ls 1 title "libCapability", \
         ''       using 1:(column(b + 2)) with linespoints ls 2 title "QJsonDocument", \
         ''       using 1:(column(b + 3)) with linespoints ls 3 title "RapidJSON", \
         ''       using 1:(column(b + 4)) with linespoints ls 4 title "libCapability, shuffled heap", \
         ''       using 1:(column(b + 5)) with linespoints ls 5 title "QJsonDocument, shuffled heap", \
         ''       using 1:(column(b + 6)) with linespoints ls 6 title "RapidJSON, shuffled heap"
}
unset multiplot
