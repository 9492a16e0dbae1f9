// gofeed_parse DIR...: parses every feed file under each DIR with gofeed's
// universal parser, repeatedly for at least one second of CPU time, and
// prints "<dir> <bytes/s> <items/s>" per DIR (rates over CPU time).
package main

import (
	"bytes"
	"fmt"
	"os"
	"path/filepath"
	"sort"
	"strings"
	"syscall"
	"time"

	"github.com/mmcdole/gofeed"
)

func cpu() time.Duration {
	var ru syscall.Rusage
	syscall.Getrusage(syscall.RUSAGE_SELF, &ru)
	return time.Duration(ru.Utime.Nano() + ru.Stime.Nano())
}

func inputs(dir string) [][]byte {
	var files []string
	filepath.Walk(dir, func(p string, info os.FileInfo, err error) error {
		if err != nil || info.IsDir() {
			return nil
		}
		d := filepath.Dir(p)
		json := strings.HasSuffix(p, ".json") && !strings.Contains(filepath.Base(p), "_expected") &&
			(!strings.Contains(dir, "gofeed") || strings.Contains(d, "/parser/json") ||
				strings.HasSuffix(d, "/parser/universal") || strings.HasSuffix(d, "/translator/json"))
		if strings.HasSuffix(p, ".xml") || json {
			files = append(files, p)
		}
		return nil
	})
	sort.Strings(files)
	var out [][]byte
	for _, f := range files {
		b, _ := os.ReadFile(f)
		out = append(out, b)
	}
	return out
}

func main() {
	for _, dir := range os.Args[1:] {
		docs := inputs(dir)
		var nbytes, items int64
		start := cpu()
		for cpu()-start < time.Second {
			for _, d := range docs {
				fp := gofeed.NewParser()
				feed, err := fp.Parse(bytes.NewReader(d))
				nbytes += int64(len(d))
				if err == nil {
					items += int64(len(feed.Items))
				}
			}
		}
		secs := (cpu() - start).Seconds()
		fmt.Printf("%s %.0f %.0f\n", dir, float64(nbytes)/secs, float64(items)/secs)
	}
}
